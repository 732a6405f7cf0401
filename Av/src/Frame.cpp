// SPDX-License-Identifier: MIT
#include "DolbyVision.h"
#include "FfmpegCodes.h"
#include "FfmpegOwners.h"
#include "FrameDetail.h"

#include <Ostrind/Framework.h>
#include <Ostrind/PixFmtInfo.h>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/hdr_dynamic_metadata.h>
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace Ostrind {
namespace Av {
namespace {

using Proc::Details::PlaneTemplate;

using Detail::AvFramePtr;

// A new reference to frame's buffers (and a copy of its properties and side data).
AvFramePtr Reference(const AVFrame& frame)
{
    // av_frame_clone shares the pixel buffers by raising their reference counts, so wrapping a
    // reference-counted frame copies no pixels. A null result is thrown here, so callers can
    // dereference the pointer unchecked.
    AvFramePtr clone(av_frame_clone(&frame));
    if (!clone) {
        throw std::bad_alloc();
    }
    return clone;
}

// Rows and bytes per row of a plane, as the framework lays out a frame of that format and size.
struct PlaneShape {
    // The bytes of a row that hold pixels, without padding; the step from one row to the next is
    // the frame's linesize, which may be larger.
    std::uint64_t rowBytes = 0;
    std::uint64_t rows = 0;
};

// av_image_fill_linesizes writes four entries whatever the format, so the arrays handed to it need
// this size.
constexpr std::size_t kMaxPlanes = 4;
// The palette of a paletted format: 256 entries of 32 bits.
constexpr std::uint64_t kPaletteBytes = 256 * 4;

// Only the first `count` entries of `planes` mean anything; the rest stay zero.
struct FrameShape {
    std::size_t count = 0;
    std::array<PlaneShape, kMaxPlanes> planes{};
};

std::string FormatName(int format)
{
    // The range is checked before the cast, so a number outside the enumeration is never turned
    // into an AVPixelFormat. Such a format reads as "number -1" in a message.
    const char* name =
        format >= 0 && format < AV_PIX_FMT_NB ? av_get_pix_fmt_name(static_cast<AVPixelFormat>(format)) : nullptr;
    return name != nullptr ? std::string(name) : "number " + std::to_string(format);
}

// libavutil's own plane geometry (the framework computes its frames' the same way).
FrameShape ShapeOf(AVPixelFormat format, const AVPixFmtDescriptor& descriptor, int width, int height)
{
    std::array<int, kMaxPlanes> lineSizes{};
    // Gives the unpadded row sizes: a yuv420p10 frame 1920 wide has rows of 3840, 1920 and 1920
    // bytes. It fails for a width too large to describe.
    if (av_image_fill_linesizes(lineSizes.data(), format, width) < 0) {
        throw std::invalid_argument("Frame of " + std::to_string(width) + " x " + std::to_string(height) +
                                    " in pixel format " + FormatName(format) + " has no plane layout");
    }
    FrameShape shape;
    shape.count = static_cast<std::size_t>(av_pix_fmt_count_planes(format));
    for (std::size_t p = 0; p < shape.count; ++p) {
        // Planes 1 and 2 are the ones that hold subsampled chroma; plane 0 and an alpha plane 3
        // keep the full height. The shift rounds up so that an odd last row keeps its chroma: 1081
        // rows with a shift of 1 give 541.
        const int shiftH = p == 1 || p == 2 ? descriptor.log2_chroma_h : 0;
        shape.planes[p] = {static_cast<std::uint64_t>(lineSizes[p]),
                           static_cast<std::uint64_t>(AV_CEIL_RSHIFT(height, shiftH))};
    }
    // av_pix_fmt_count_planes counts the planes the components lie in, which leaves out the
    // palette. It is added as one more plane of a single row, so pal8 ends with two planes, and
    // WrapFrame then requires its pointer too.
    if ((descriptor.flags & AV_PIX_FMT_FLAG_PAL) != 0 && shape.count < kMaxPlanes) {
        shape.planes[shape.count++] = {kPaletteBytes, 1};
    }
    return shape;
}

Conf::FrameInfo InfoOf(const AVFrame& frame)
{
    AVRational ratio = frame.sample_aspect_ratio;
    // FFmpeg writes an unknown sample aspect ratio as 0/1; that, and any ratio with a term that is
    // not positive, becomes square pixels.
    if (ratio.num <= 0 || ratio.den <= 0) {
        ratio = AVRational{1, 1};
    }
    // Brings the ratio to lowest terms, 128:90 to 64:45, and where a term would still exceed 65536
    // takes a close fraction within that limit. Both terms are positive by now, so the casts to
    // unsigned below keep their values.
    av_reduce(&ratio.num, &ratio.den, ratio.num, ratio.den, 1 << 16);
    return Conf::FrameInfo(static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height),
                           static_cast<std::uint32_t>(ratio.num), static_cast<std::uint32_t>(ratio.den));
}

// These formats imply full range by themselves, even on a frame whose color_range is unspecified;
// FactsOf relies on this for both of its range fields.
bool IsJpegFormat(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return false;
    }
}

double ToDouble(AVRational value)
{
    // A zero denominator would give an infinity or a NaN; as 0 it reads as "no value" in the peak
    // search.
    return value.den != 0 ? av_q2d(value) : 0.0;
}

// ST 2094-40's peak of the scene: maxscl is in [0, 1] of PQ's 10,000 cd/m².
std::optional<double> ScenePeakOf(const AVFrame& frame)
{
    const AVFrameSideData* data = av_frame_get_side_data(&frame, AV_FRAME_DATA_DYNAMIC_HDR_PLUS);
    // The size is tested before the bytes are read as the structure, so side data too short for it
    // counts as absent.
    if (data == nullptr || data->size < sizeof(AVDynamicHDRPlus)) {
        return std::nullopt;
    }
    const auto& plus = *reinterpret_cast<const AVDynamicHDRPlus*>(data->data);
    if (plus.num_windows < 1) {
        return std::nullopt;
    }
    // Window 0 covers the whole picture; further windows describe regions of it and are not read.
    const AVHDRPlusColorTransformParams& scene = plus.params[0];
    double peak = 0;
    // The largest of the three components is the peak: 0.04, 0.1 and 0.05 give 0.1, returned as
    // 1000 cd/m².
    for (const AVRational& value : scene.maxscl) {
        peak = std::max(peak, ToDouble(value));
    }
    if (peak <= 0) {
        // Used only where maxscl holds nothing above zero: the highest percentile of the maxRGB
        // distribution stands in. The count comes from the stream and the array has 15 entries,
        // hence the second bound.
        for (std::uint8_t i = 0; i < scene.num_distribution_maxrgb_percentiles && i < 15; ++i) {
            peak = std::max(peak, ToDouble(scene.distribution_maxrgb[i].percentile));
        }
    }
    // Written as a negation so that a NaN, for which every comparison is false, is rejected along
    // with zero and negative peaks.
    if (!(peak > 0) || !std::isfinite(peak)) {
        return std::nullopt;
    }
    // The scale is linear light, not a PQ code, and a value above 1 is held at 10,000 cd/m².
    return std::min(peak, 1.0) * 10000.0;
}

Detail::DynamicHdr DynamicOf(const AVFrame& frame)
{
    return {Detail::DoviRpuOf(frame), ScenePeakOf(frame)};
}

FrameFacts FactsOf(const AVFrame& frame)
{
    FrameFacts facts;
    const auto format = static_cast<AVPixelFormat>(frame.format);
    // The two range fields are read together. An untagged yuv420p frame gives fullRange false and
    // rangeTagged false, one tagged limited gives false and true, and an untagged yuvj420p frame
    // gives true and true. A caller can thus tell stated limited range from no statement.
    facts.fullRange = Detail::CodeOf(frame.color_range) == AVCOL_RANGE_JPEG || IsJpegFormat(format);
    facts.rangeTagged = Detail::CodeOf(frame.color_range) != AVCOL_RANGE_UNSPECIFIED || IsJpegFormat(format);
    facts.interlaced = frame.interlaced_frame != 0;
    facts.topFieldFirst = frame.top_field_first != 0;
    if (const AVFrameSideData* data = av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
        data != nullptr && data->size >= sizeof(AVMasteringDisplayMetadata)) {
        const auto& mastering = *reinterpret_cast<const AVMasteringDisplayMetadata*>(data->data);
        // The structure can carry primaries without luminance; the two limits are then left at
        // their defaults.
        if (mastering.has_luminance != 0) {
            facts.hdr.masteringMaxLuminance = ToDouble(mastering.max_luminance);
            facts.hdr.masteringMinLuminance = ToDouble(mastering.min_luminance);
        }
    }
    if (const AVFrameSideData* data = av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
        data != nullptr && data->size >= sizeof(AVContentLightMetadata)) {
        const auto& light = *reinterpret_cast<const AVContentLightMetadata*>(data->data);
        // 0 is how the metadata says "unknown".
        if (light.MaxCLL != 0) {
            // MaxCLL and MaxFALL are tested separately, so one can be known while the other stays
            // unset.
            facts.hdr.maxContentLight = light.MaxCLL;
        }
        if (light.MaxFALL != 0) {
            facts.hdr.maxFrameAverageLight = light.MaxFALL;
        }
    }
    if (const AVFrameSideData* data = av_frame_get_side_data(&frame, AV_FRAME_DATA_DISPLAYMATRIX);
        data != nullptr && data->size >= sizeof(std::int32_t) * 9) {
        std::array<std::int32_t, 9> matrix{};
        // Side data is a plain byte buffer, so the nine integers are copied out, which asks
        // nothing of its alignment and lets the facts outlive the frame. The values are kept as
        // FFmpeg stores them.
        std::memcpy(matrix.data(), data->data, sizeof(std::int32_t) * 9);
        facts.displayMatrix = matrix;
    }
    return facts;
}

// Keeps a reference to a frame's buffers while it has an owner.
class BufferHolder final : public RefCounted<IRefCountable> {
public:
    // Takes a reference of its own instead of pointing at the WrappedFrame, so plane memory stays
    // valid after that frame is destroyed.
    explicit BufferHolder(const AVFrame& frame) : m_frame(Reference(frame)) {}

private:
    const AvFramePtr m_frame;
};

// A decoded frame's buffers as a framework frame, holding its own reference to them.
class WrappedFrame final : public RefCounted<Proc::IDataVideo>, public Detail::IFrameFactsCarrier {
public:
    // `format` and `shape` must be those of `frame`, as WrapFrame works them out after its checks.
    // All properties are read here, once, so the caller may unreference or reuse its AVFrame
    // afterwards.
    WrappedFrame(const AVFrame& frame, PixFmt format, const FrameShape& shape)
        : m_frame(Reference(frame)), m_format(format),
          m_info(InfoOf(frame)), m_colorSpace{Detail::CodeOf(frame.color_primaries), Detail::CodeOf(frame.color_trc),
                                              Detail::CodeOf(frame.colorspace)},
          m_shape(shape), m_facts(FactsOf(frame)), m_dynamic(DynamicOf(frame))
    {
    }

    const Conf::FrameInfo& GetFrameInfo() const override { return m_info; }
    PixFmt GetPixelFormat() const override { return m_format; }
    const Conf::ColorSpace& GetColorSpace() const override { return m_colorSpace; }
    PlaneTemplate<0> GetPlane(std::size_t index) override
    {
        // The index is checked first, so a bad one throws before any pixels are copied.
        const PlaneShape& shape = Shape(index);
        // Copy on write: the buffers may be a decoder's reference frames, or another owner's.
        if (av_frame_is_writable(m_frame.get()) == 0) {
            // Copies every plane into new buffers, so a following call for another plane finds the
            // frame writable and copies nothing. A BufferHolder from GetPlaneBuffer counts as
            // another owner: it keeps the old pixels, and the next write goes to a copy.
            const int result = av_frame_make_writable(m_frame.get());
            if (result < 0) {
                throw std::bad_alloc();
            }
        }
        // The pointer and linesize are read after the step above because it may have replaced
        // both. For the same reason, a plane fetched before that call may no longer show this
        // frame's pixels.
        return {m_frame->data[index], m_frame->linesize[index], shape.rowBytes, shape.rows, 0, false};
    }
    PlaneTemplate<1> GetPlane(std::size_t index) const override
    {
        // Reading never copies: the plane points straight into the buffers, shared or not.
        const PlaneShape& shape = Shape(index);
        return {m_frame->data[index], m_frame->linesize[index], shape.rowBytes, shape.rows, 0, false};
    }
    boost::intrusive_ptr<IRefCountable> GetPlaneBuffer(std::size_t index) const override
    {
        // Called only for its bounds check; the holder below references all of the frame's
        // buffers, whichever plane was asked for.
        Shape(index);
        return MakeRefCounted<BufferHolder>(*m_frame);
    }
    std::size_t GetPlaneCount() const override { return m_shape.count; }
    const FrameFacts& GetFacts() const override { return m_facts; }
    const Detail::DynamicHdr& GetDynamic() const override { return m_dynamic; }

private:
    const PlaneShape& Shape(std::size_t index) const
    {
        // The limit is the format's own plane count, not kMaxPlanes: index 3 of a yuv420p frame
        // throws.
        if (index >= m_shape.count) {
            throw std::out_of_range("plane " + std::to_string(index) + " of a frame of " +
                                    std::to_string(m_shape.count));
        }
        return m_shape.planes[index];
    }

    // Const fixes the pointer, not the AVFrame behind it, whose buffers the writing GetPlane may
    // swap.
    const AvFramePtr m_frame;
    const PixFmt m_format;
    const Conf::FrameInfo m_info;
    const Conf::ColorSpace m_colorSpace;
    const FrameShape m_shape;
    const FrameFacts m_facts;
    const Detail::DynamicHdr m_dynamic;
};

// Another frame's planes under a colour space and facts of its own.
class FactsFrame final : public RefCounted<Proc::IDataVideo>, public Detail::IFrameFactsCarrier {
public:
    FactsFrame(boost::intrusive_ptr<Proc::IDataVideo> inner, const Conf::ColorSpace& colorSpace,
               const FrameFacts& facts, Detail::DynamicHdr dynamic)
        : m_inner(std::move(inner)), m_colorSpace(colorSpace), m_facts(facts), m_dynamic(std::move(dynamic))
    {
    }

    const Conf::FrameInfo& GetFrameInfo() const override { return m_inner->GetFrameInfo(); }
    PixFmt GetPixelFormat() const override { return m_inner->GetPixelFormat(); }
    const Conf::ColorSpace& GetColorSpace() const override { return m_colorSpace; }
    PlaneTemplate<0> GetPlane(std::size_t index) override
    {
        // A count above 1 means someone else also holds the inner frame and must not see the
        // writes. With a count of 1 the inner frame is used directly, and its own GetPlane still
        // applies its own rule, as WrappedFrame does for buffers shared with a decoder. Colour
        // space, facts and dynamic metadata are members here, so replacing the inner frame does
        // not lose them.
        if (m_inner->GetRefCount() > 1) {
            m_inner = Detail::PrivateCopy(*m_inner);
        }
        return m_inner->GetPlane(index);
    }
    PlaneTemplate<1> GetPlane(std::size_t index) const override
    {
        // The cast selects the reading overload. intrusive_ptr does not pass its constness on to
        // the object, so without it the writing overload would be chosen, and a mere read could
        // copy the frame.
        return static_cast<const Proc::IDataVideo&>(*m_inner).GetPlane(index);
    }
    boost::intrusive_ptr<IRefCountable> GetPlaneBuffer(std::size_t index) const override
    {
        return m_inner->GetPlaneBuffer(index);
    }
    std::size_t GetPlaneCount() const override { return m_inner->GetPlaneCount(); }
    const FrameFacts& GetFacts() const override { return m_facts; }
    const Detail::DynamicHdr& GetDynamic() const override { return m_dynamic; }

private:
    // Replaced by a private copy when written through while another owner holds it.
    boost::intrusive_ptr<Proc::IDataVideo> m_inner;
    const Conf::ColorSpace m_colorSpace;
    const FrameFacts m_facts;
    const Detail::DynamicHdr m_dynamic;
};

} // namespace

boost::intrusive_ptr<Proc::IDataVideo> Detail::PrivateCopy(const Proc::IDataVideo& frame)
{
    // The new frame gets the same format and size, so its planes match the source's one for one in
    // the loop below. Only colour space, format, info and pixels are passed on; frame facts are
    // not.
    boost::intrusive_ptr<Proc::IDataVideo> copy = Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
        frame.GetColorSpace(), frame.GetPixelFormat(), frame.GetFrameInfo());
    for (std::size_t i = 0; i < frame.GetPlaneCount(); ++i) {
        // `frame` is const, so its reading GetPlane runs and the source is never made to copy
        // itself; `copy` is not const, so its planes are writable.
        Proc::CopyPlane(frame.GetPlane(i), copy->GetPlane(i));
    }
    return copy;
}

PixFmt ToPixFmt(AVPixelFormat format) noexcept
{
    // Formats are matched by name, so the two enumerations need not agree on numbers. A format
    // without a name on either side ends as PIX_FMT_NONE, which callers must test for.
    const char* name = av_get_pix_fmt_name(format);
    return name != nullptr ? FindPixFmtByName(name) : PIX_FMT_NONE;
}

AVPixelFormat ToAvPixelFormat(PixFmt format) noexcept
{
    // The reverse lookup, again by name; a format FFmpeg lacks gives AV_PIX_FMT_NONE.
    const char* name = GetPixFmtName(format);
    return name != nullptr ? av_get_pix_fmt(name) : AV_PIX_FMT_NONE;
}

boost::intrusive_ptr<Proc::IDataVideo> WrapFrame(const AVFrame& frame)
{
    // A number outside the enumeration is no AVPixelFormat at all: not even cast to one.
    const bool numbered = frame.format >= 0 && frame.format < AV_PIX_FMT_NB;
    const auto format = numbered ? static_cast<AVPixelFormat>(frame.format) : AV_PIX_FMT_NONE;
    // Null for AV_PIX_FMT_NONE, so a number rejected above ends in the exception below, whose
    // message still shows the original number.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (descriptor == nullptr) {
        throw std::invalid_argument("Frame in pixel format " + FormatName(frame.format) +
                                    ", which FFmpeg does not know");
    }
    // Either sign is enough: a format flagged as hardware, or a frames context attached to the
    // frame. The data pointers of such a frame cannot be read as plane memory.
    if ((descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0 || frame.hw_frames_ctx != nullptr) {
        throw std::invalid_argument("Frame in hardware pixel format " + FormatName(frame.format) +
                                    ", whose pixels are not in memory (transfer it first)");
    }
    const PixFmt pixFmt = ToPixFmt(format);
    if (pixFmt == PIX_FMT_NONE) {
        throw std::invalid_argument("Frame in pixel format " + FormatName(frame.format) +
                                    ", which the framework does not know");
    }
    // Must come before ShapeOf and the WrappedFrame constructor, which convert the dimensions to
    // unsigned types.
    if (frame.width <= 0 || frame.height <= 0) {
        throw std::invalid_argument("Frame of " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                                    " in pixel format " + FormatName(frame.format) + " has no pixels");
    }
    const FrameShape shape = ShapeOf(format, *descriptor, frame.width, frame.height);
    for (std::size_t p = 0; p < shape.count; ++p) {
        // Each plane the shape counts must have memory, a palette included, since GetPlane hands
        // these pointers out without another test.
        if (frame.data[p] == nullptr) {
            throw std::invalid_argument("Frame in pixel format " + FormatName(frame.format) + " lacks plane " +
                                        std::to_string(p));
        }
    }
    return MakeRefCounted<WrappedFrame>(frame, pixFmt, shape);
}

std::optional<FrameFacts> GetFrameFacts(const Proc::IDataVideo& frame)
{
    // A cast across to an interface that IDataVideo does not itself provide: it succeeds for
    // frames that also implement it, such as the two classes above, and gives null for others,
    // which then report no facts.
    if (const auto* carrier = dynamic_cast<const Detail::IFrameFactsCarrier*>(&frame)) {
        return carrier->GetFacts();
    }
    return std::nullopt;
}

namespace Detail {

boost::intrusive_ptr<Proc::IDataVideo> WithFacts(const boost::intrusive_ptr<Proc::IDataVideo>& inner,
                                                 const Conf::ColorSpace& colorSpace, const FrameFacts& facts)
{
    // The dynamic metadata of `inner` carries over unchanged, or empty where it has none. `inner`
    // is dereferenced here, so it must not be null.
    return WithFacts(inner, colorSpace, facts, DynamicHdrOf(*inner));
}

boost::intrusive_ptr<Proc::IDataVideo> WithFacts(const boost::intrusive_ptr<Proc::IDataVideo>& inner,
                                                 const Conf::ColorSpace& colorSpace, const FrameFacts& facts,
                                                 const DynamicHdr& dynamic)
{
    // The pixels are shared, not copied. While the caller keeps its own pointer to `inner`, the
    // first write through the new frame makes a private copy and leaves `inner` as it was.
    return MakeRefCounted<FactsFrame>(inner, colorSpace, facts, dynamic);
}

DynamicHdr DynamicHdrOf(const Proc::IDataVideo& frame)
{
    if (const auto* carrier = dynamic_cast<const IFrameFactsCarrier*>(&frame)) {
        return carrier->GetDynamic();
    }
    // A frame that carries no metadata gives an empty value, not an error, so callers need not ask
    // first what kind of frame they hold.
    return {};
}

} // namespace Detail

} // namespace Av
} // namespace Ostrind
