// SPDX-License-Identifier: MIT
#include "BuiltIns.h"
#include "FormatLabel.h"

#include <Ostrind/Core/MemUtil.h>
#include <Ostrind/PixFmtInfo.h>
#include <Ostrind/RefCountable.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace Ostrind {
namespace Proc {
namespace {

// Every plane starts, and every row is padded, to this many bytes: enough for any SIMD load.
constexpr std::uint64_t kAlignment = 64;
// A palette: 256 entries of 32 bits, as libavutil lays out PAL8.
constexpr std::uint64_t kPaletteBytes = 256 * 4;
constexpr std::size_t kMaxPlanes = 4;

struct PlaneLayout {
    std::uint64_t rowBytes = 0;
    std::uint64_t rows = 0;
    std::uint64_t stride = 0;
    std::uint64_t offset = 0; // from the start of the frame's memory block
};

struct FrameLayout {
    std::size_t planeCount = 0;
    std::array<PlaneLayout, kMaxPlanes> planes{};
    std::uint64_t totalBytes = 0;
};

[[noreturn]] void ThrowTooLarge(PixFmt format, const Conf::FrameInfo& info)
{
    throw FrameTooLargeError("Frame size " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                             " in pixel format " + FormatLabel(format) + " does not fit in memory");
}

// The installed libavutil's descriptor of our format, matched by name: libavutil versions
// disagree on the numbers of a few formats, never on their names. Throws for a format it lacks.
const AVPixFmtDescriptor* RequireDescriptor(PixFmt format)
{
    const char* const name = GetPixFmtName(format);
    const AVPixFmtDescriptor* descriptor = name != nullptr ? av_pix_fmt_desc_get(av_get_pix_fmt(name)) : nullptr;
    if (descriptor == nullptr) {
        throw std::invalid_argument("Unknown pixel format " + FormatLabel(format));
    }
    return descriptor;
}

// Plane geometry the way libavutil computes it (av_image_fill_linesizes and
// av_image_fill_plane_sizes), but in 64 bits with every step checked.
FrameLayout ComputeLayout(PixFmt format, const Conf::FrameInfo& info)
{
    if (info.width == 0) {
        throw std::invalid_argument("Frame width must not be 0");
    }
    if (info.height == 0) {
        throw std::invalid_argument("Frame height must not be 0");
    }
    const AVPixFmtDescriptor* descriptor = RequireDescriptor(format);
    if ((descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0) {
        throw std::invalid_argument("Pixel format " + FormatLabel(format) +
                                    " is a hardware format with no planes in memory");
    }

    // Per plane, the widest component step and which component has it: chroma components
    // (1 and 2) make the row narrower by the horizontal subsampling.
    std::array<std::uint64_t, kMaxPlanes> maxStep{};
    std::array<int, kMaxPlanes> maxStepComponent{};
    FrameLayout layout;
    for (int c = 0; c < descriptor->nb_components; ++c) {
        const AVComponentDescriptor& component = descriptor->comp[c];
        const auto plane = static_cast<std::size_t>(component.plane);
        if (plane >= kMaxPlanes) {
            throw std::invalid_argument("Pixel format " + FormatLabel(format) + " has an unsupported layout");
        }
        if (static_cast<std::uint64_t>(component.step) > maxStep[plane]) {
            maxStep[plane] = static_cast<std::uint64_t>(component.step);
            maxStepComponent[plane] = c;
        }
        layout.planeCount = std::max(layout.planeCount, plane + 1);
    }

    const bool bitstream = (descriptor->flags & AV_PIX_FMT_FLAG_BITSTREAM) != 0;
    for (std::size_t p = 0; p < layout.planeCount; ++p) {
        const int shiftW = maxStepComponent[p] == 1 || maxStepComponent[p] == 2 ? descriptor->log2_chroma_w : 0;
        const int shiftH = p == 1 || p == 2 ? descriptor->log2_chroma_h : 0;
        const std::uint64_t width = (std::uint64_t{info.width} + (std::uint64_t{1} << shiftW) - 1) >> shiftW;
        PlaneLayout& plane = layout.planes[p];
        // At most 2^32 pixels times a step of a few bytes (or bits): no overflow in 64 bits.
        plane.rowBytes = maxStep[p] * width;
        if (bitstream) {
            plane.rowBytes = (plane.rowBytes + 7) / 8;
        }
        plane.rows = (std::uint64_t{info.height} + (std::uint64_t{1} << shiftH) - 1) >> shiftH;
    }
    if ((descriptor->flags & AV_PIX_FMT_FLAG_PAL) != 0 && layout.planeCount < kMaxPlanes) {
        PlaneLayout& palette = layout.planes[layout.planeCount++];
        palette.rowBytes = kPaletteBytes;
        palette.rows = 1;
    }

    std::uint64_t offset = 0;
    for (std::size_t p = 0; p < layout.planeCount; ++p) {
        PlaneLayout& plane = layout.planes[p];
        std::uint64_t bytes = 0;
        if (__builtin_add_overflow(plane.rowBytes, kAlignment - 1, &plane.stride) ||
            __builtin_mul_overflow(plane.stride & ~(kAlignment - 1), plane.rows, &bytes) ||
            __builtin_add_overflow(offset, bytes, &offset)) {
            ThrowTooLarge(format, info);
        }
        plane.stride &= ~(kAlignment - 1);
        plane.offset = offset - bytes;
    }
    // Strides are signed and pointer differences must stay representable.
    if (offset > static_cast<std::uint64_t>(PTRDIFF_MAX)) {
        ThrowTooLarge(format, info);
    }
    // Vectorised readers (libswscale's among them) may load a few bytes past a plane's last row;
    // a spare alignment block keeps such loads inside the frame's memory.
    layout.totalBytes = offset + kAlignment;
    return layout;
}

// Owns a frame's pixel memory: one block holding every plane. FreeAlighed keeps frame-sized
// blocks for the next frame of the same size, so a stream of frames reuses warm memory.
class PlaneMemory final : public RefCounted<IRefCountable> {
public:
    explicit PlaneMemory(std::size_t size)
        : m_data(static_cast<std::uint8_t*>(Core::MemUtil::AllocateAligned(size, kAlignment)))
    {
    }

    std::uint8_t* Data() const noexcept { return m_data; }

private:
    ~PlaneMemory() override { Core::MemUtil::FreeAlighed(m_data); }

    std::uint8_t* const m_data;
};

class Frame final : public RefCounted<IDataVideo> {
public:
    Frame(const Conf::ColorSpace& colorSpace, PixFmt format, const Conf::FrameInfo& info, const FrameLayout& layout,
          boost::intrusive_ptr<PlaneMemory> memory)
        : m_info(info), m_format(format), m_colorSpace(colorSpace), m_layout(layout), m_memory(std::move(memory))
    {
    }

    const Conf::FrameInfo& GetFrameInfo() const override { return m_info; }
    PixFmt GetPixelFormat() const override { return m_format; }
    const Conf::ColorSpace& GetColorSpace() const override { return m_colorSpace; }

    Details::PlaneTemplate<0> GetPlane(std::size_t index) override { return Describe(index); }

    Details::PlaneTemplate<1> GetPlane(std::size_t index) const override { return Describe(index); }

    // Every plane shares the one holder of the frame's memory block.
    boost::intrusive_ptr<IRefCountable> GetPlaneBuffer(std::size_t index) const override
    {
        At(index);
        return m_memory;
    }

    std::size_t GetPlaneCount() const override { return m_layout.planeCount; }

private:
    ~Frame() override = default;

    // The writable descriptor; the read-only one converts from it.
    Details::PlaneTemplate<0> Describe(std::size_t index) const
    {
        const PlaneLayout& plane = At(index);
        return {m_memory->Data() + plane.offset,
                static_cast<std::int64_t>(plane.stride),
                plane.rowBytes,
                plane.rows,
                plane.stride * plane.rows,
                false};
    }

    const PlaneLayout& At(std::size_t index) const
    {
        if (index >= m_layout.planeCount) {
            throw std::out_of_range("Plane " + std::to_string(index) + " of a frame with " +
                                    std::to_string(m_layout.planeCount) + " planes");
        }
        return m_layout.planes[index];
    }

    const Conf::FrameInfo m_info;
    const PixFmt m_format;
    const Conf::ColorSpace m_colorSpace;
    const FrameLayout m_layout;
    const boost::intrusive_ptr<PlaneMemory> m_memory;
};

class BuiltInFrameFactory final : public RefCounted<IFactoryDataVideo> {
public:
    BuiltInFrameFactory() = default;

    // Pixels are left uninitialised: frames are usually filled right away, and clearing a large
    // frame costs as much as filling it.
    boost::intrusive_ptr<IDataVideo> CreateDataVideo(const Conf::ColorSpace& colorSpace, PixFmt format,
                                                     const Conf::FrameInfo& info) const override
    {
        const FrameLayout layout = ComputeLayout(format, info);
        auto memory = MakeRefCounted<PlaneMemory>(static_cast<std::size_t>(layout.totalBytes));
        return MakeRefCounted<Frame>(colorSpace, format, info, layout, std::move(memory));
    }

private:
    ~BuiltInFrameFactory() override = default;
};

} // namespace

// Out of line, so that the type has one identity in every library that catches it.
FrameTooLargeError::~FrameTooLargeError() = default;

boost::intrusive_ptr<const IFactoryDataVideo> CreateBuiltInFrameFactory()
{
    return MakeRefCounted<BuiltInFrameFactory>();
}

} // namespace Proc
} // namespace Ostrind
