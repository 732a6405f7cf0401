// SPDX-License-Identifier: MIT
#include "EffectSupport.h"

#include <Ostrind/Core/CoreManager.h>
#include <Ostrind/PixFmtInfo.h>
#include <Ostrind/Proc/Plane.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace Ostrind {
namespace Proc {
namespace Effects {

namespace {

// One past the highest value of PixFmt.
constexpr int kPixFmtCount = PIX_FMT_P416LE + 1;

using AvFormatTable = std::array<AVPixelFormat, kPixFmtCount>;

// Indexed by our format value. A value without a name gets AV_PIX_FMT_NONE, and so does a name
// libavutil does not know.
AvFormatTable BuildAvFormatTable() noexcept
{
    // Zero is a real format in libavutil (AV_PIX_FMT_YUV420P), not "none", so the loop has to
    // assign each entry, gaps included.
    AvFormatTable table{};
    for (int value = 0; value < kPixFmtCount; ++value) {
        const char* name = GetPixFmtName(static_cast<PixFmt>(value));
        table[static_cast<std::size_t>(value)] = name != nullptr ? av_get_pix_fmt(name) : AV_PIX_FMT_NONE;
    }
    return table;
}

} // namespace

AVPixelFormat ToAvPixelFormat(PixFmt format) noexcept
{
    // Built once, on first use; thread-safe as a function-local static.
    static const AvFormatTable table = BuildAvFormatTable();
    // Keeps negative values and those past the table from being used as an index.
    if (format < 0 || format >= kPixFmtCount) {
        return AV_PIX_FMT_NONE;
    }
    return table[static_cast<std::size_t>(format)];
}

const AVPixFmtDescriptor* DescribeFormat(PixFmt format) noexcept
{
    const AVPixelFormat av = ToAvPixelFormat(format);
    return av == AV_PIX_FMT_NONE ? nullptr : av_pix_fmt_desc_get(av);
}

FormatTraits TraitsOf(PixFmt format) noexcept
{
    FormatTraits traits;
    const AVPixFmtDescriptor* desc = DescribeFormat(format);
    if (desc == nullptr) {
        return traits;
    }
    traits.hasAlpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    traits.isRgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    // A palette has colour even with one component; hardware formats describe no pixels.
    const bool noPixels = (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)) != 0;
    // Luma alone has one component and luma with alpha two, while planar YUV has three, so the
    // count separates grey from colour once RGB is ruled out.
    traits.isGrey = !traits.isRgb && !noPixels && desc->nb_components <= 2;
    return traits;
}

int ToInt(std::int64_t value, const char* what)
{
    // Both ends are checked, as a signed value may be negative: -2147483648 passes, -2147483649
    // throws.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        throw std::invalid_argument(std::string(what) + " " + std::to_string(value) + " does not fit in an int");
    }
    return static_cast<int>(value);
}

int ToInt(std::uint64_t value, const char* what)
{
    // The limit is cast so that the comparison stays unsigned. There is no lower bound to test;
    // 2147483648 is the first value to throw.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        throw std::invalid_argument(std::string(what) + " " + std::to_string(value) + " does not fit in an int");
    }
    return static_cast<int>(value);
}

namespace {

// Plane pointers and strides as libyuv and libswscale take them; Frame's constness picks the
// read-only or the writable descriptors.
template <class Result, class Frame>
Result CollectPlanes(Frame& frame)
{
    Result planes;
    // Planes beyond the four array entries are left out; with fewer, the remaining entries keep
    // their null and 0.
    const std::size_t count = std::min<std::size_t>(frame.GetPlaneCount(), planes.data.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto plane = frame.GetPlane(i);
        planes.data[i] = plane.data;
        planes.stride[i] = ToInt(plane.stride, "plane stride");
    }
    return planes;
}

} // namespace

ConstPlanes ReadPlanes(const IDataVideo& frame)
{
    return CollectPlanes<ConstPlanes>(frame);
}

Planes WritePlanes(IDataVideo& frame)
{
    return CollectPlanes<Planes>(frame);
}

void SwsContextDeleter::operator()(SwsContext* context) const noexcept
{
    sws_freeContext(context);
}

// The cache's lookup key. A field that MakeSwsContext reads but this skips would let the cache
// hand out a context configured for another conversion.
bool SwsSetup::operator==(const SwsSetup& other) const noexcept
{
    return srcWidth == other.srcWidth && srcHeight == other.srcHeight && srcFormat == other.srcFormat &&
           dstWidth == other.dstWidth && dstHeight == other.dstHeight && dstFormat == other.dstFormat &&
           flags == other.flags && colorspace == other.colorspace && srcFullRange == other.srcFullRange &&
           dstFullRange == other.dstFullRange;
}

namespace {

SwsContextPtr MakeSwsContext(const SwsSetup& setup)
{
    SwsContextPtr context(sws_getContext(setup.srcWidth, setup.srcHeight, setup.srcFormat, setup.dstWidth,
                                         setup.dstHeight, setup.dstFormat, setup.flags, nullptr, nullptr, nullptr));
    // A negative colorspace also leaves the two full-range flags unused, since they are applied
    // only further down.
    if (!context || setup.colorspace < 0) {
        return context;
    }
    int* invTable = nullptr;
    int* table = nullptr;
    int srcRange = 0;
    int dstRange = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    // Reads the current settings first because the setter replaces them all; brightness, contrast
    // and saturation are passed back unchanged. If the query fails, the context is returned with
    // its defaults.
    if (sws_getColorspaceDetails(context.get(), &invTable, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0) {
        const int* coefficients = sws_getCoefficients(setup.colorspace);
        // A false flag keeps the range just read; it does not force limited range. Both sides get
        // the same matrix.
        sws_setColorspaceDetails(context.get(), coefficients, setup.srcFullRange ? 1 : srcRange, coefficients,
                                 setup.dstFullRange ? 1 : dstRange, brightness, contrast, saturation);
    }
    return context;
}

// The most recently used contexts of one thread. Two: a stream and its thumbnails; a 1080p
// context holds about 350 KB.
class SwsContextCache {
public:
    SwsContext* Get(const SwsSetup& setup)
    {
        const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                        [&setup](const Entry& entry) { return entry.first == setup; });
        if (found != m_entries.end()) {
            // Moves the hit to the front and shifts those before it back by one: with entries A,
            // B, a request for B gives B, A, and the next new setup evicts A. The contexts
            // themselves stay at their addresses.
            std::rotate(m_entries.begin(), found, found + 1);
            return m_entries.front().second.get();
        }
        // Made before anything is evicted, so a refused setup leaves the cached contexts alone.
        // The refusal is not remembered: the same setup is tried again next time.
        SwsContextPtr context = MakeSwsContext(setup);
        if (!context) {
            return nullptr;
        }
        if (m_entries.size() == kCapacity) {
            // Frees the least recently used context; a pointer handed out for it earlier is
            // dangling from here on.
            m_entries.pop_back();
        }
        m_entries.emplace(m_entries.begin(), setup, std::move(context));
        return m_entries.front().second.get();
    }

private:
    static constexpr std::size_t kCapacity = 2;
    using Entry = std::pair<SwsSetup, SwsContextPtr>;
    std::vector<Entry> m_entries; // most recently used first
};

} // namespace

SwsContext* ThreadSwsContext(const SwsSetup& setup)
{
    // Each thread's own cache, freed when that thread ends: no other thread reaches it, so its
    // destruction at exit cannot race with one.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wexit-time-destructors"
#endif
    thread_local SwsContextCache cache;
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    return cache.Get(setup);
}

boost::intrusive_ptr<IDataVideo> NewFrame(const Conf::ColorSpace& colorSpace, PixFmt format,
                                          const Conf::FrameInfo& info)
{
    return Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(colorSpace, format, info);
}

// Goes by the source's plane count, so the destination must have at least as many planes.
void CopyFramePlanes(const IDataVideo& source, IDataVideo& destination)
{
    const std::size_t count = source.GetPlaneCount();
    for (std::size_t i = 0; i < count; ++i) {
        const Details::PlaneTemplate<1> from = source.GetPlane(i);
        const Details::PlaneTemplate<0> to = destination.GetPlane(i);
        CopyPlane(from, to);
    }
}

void SetOpaque(std::uint8_t* data, int stride, int width, int height, int offset) noexcept
{
    for (int y = 0; y < height; ++y) {
        // Widened before multiplying, as an int could overflow on a large frame: row 16384 at a
        // stride of 131072 is already 2147483648 bytes in. Starting each row from the stride
        // leaves its padding untouched.
        std::uint8_t* pixel = data + static_cast<std::ptrdiff_t>(y) * stride + offset;
        // With offset 3 this writes bytes 3, 7, 11 and so on; `offset` must lie in 0 to 3 to stay
        // within the pixel.
        for (int x = 0; x < width; ++x, pixel += 4) {
            *pixel = 255;
        }
    }
}

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
