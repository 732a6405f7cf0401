// SPDX-License-Identifier: MIT
#include "DisplayDetail.h"
#include "FrameDetail.h"

#include <Ostrind/Av/Deinterlace.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Av/Picture.h>
#include <Ostrind/Framework.h>

#include <libyuv/scale.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Ostrind::Av {
namespace {

using FramePtr = boost::intrusive_ptr<Proc::IDataVideo>;

bool HasAlpha(PixFmt format)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(ToAvPixelFormat(format));
    return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}

// Whether the frame's pixels can be other than opaque. A palette says per colour: most palettised
// video (MS RLE, Smacker, PNG without tRNS) is opaque, though FFmpeg calls pal8 a format with alpha.
bool FrameHasAlpha(const Proc::IDataVideo& frame)
{
    if (frame.GetPixelFormat() != PIX_FMT_PAL8) {
        return HasAlpha(frame.GetPixelFormat());
    }
    if (frame.GetPlaneCount() < 2) {
        return false;
    }
    // 256 native-endian 32-bit ARGB entries, alpha in the top byte.
    const Proc::Details::PlaneTemplate<1> palette = frame.GetPlane(1);
    for (std::size_t entry = 0; entry < 256 && entry * 4 + 3 < palette.rowBytes; ++entry) {
        std::uint32_t argb = 0;
        std::memcpy(&argb, palette.data + entry * 4, 4);
        if ((argb >> 24) != 0xff) {
            return true;
        }
    }
    return false;
}

bool IsFourBytes(PixFmt format)
{
    switch (format) {
    case PIX_FMT_RGB0:
    case PIX_FMT_BGR0:
    case PIX_FMT_0RGB:
    case PIX_FMT_0BGR:
    case PIX_FMT_RGBA:
    case PIX_FMT_BGRA:
    case PIX_FMT_ARGB:
    case PIX_FMT_ABGR:
        return true;
    default:
        return false;
    }
}

void CheckRenderFormat(PixFmt format)
{
    if (!IsFourBytes(format) && format != PIX_FMT_RGB24 && format != PIX_FMT_BGR24) {
        throw std::invalid_argument(std::string("Render: ") + av_get_pix_fmt_name(ToAvPixelFormat(format)) +
                                    " is not packed 8-bit RGB");
    }
}

FramePtr Converted(const FramePtr& frame, PixFmt format)
{
    return Proc::Convert(frame, {format});
}

// The frame turned upright. Formats libyuv cannot turn (4:2:2 sideways, 4:4:4 at 10 bits, packed
// YUV) are turned as the 32-bit RGB that showing them makes anyway: bgr0, so that an opaque
// picture stays opaque, or bgra where the frame has alpha.
FramePtr Upright(const FramePtr& frame, const Orientation& orientation)
{
    if (orientation == Orientation{}) {
        return frame;
    }
    if (orientation.clockwise != 0 && orientation.clockwise != 90 && orientation.clockwise != 180 &&
        orientation.clockwise != 270) {
        // ApplyOrientation names it.
        return ApplyOrientation(frame, orientation);
    }
    try {
        return ApplyOrientation(frame, orientation);
    } catch (const std::invalid_argument&) {
        return ApplyOrientation(Converted(frame, FrameHasAlpha(*frame) ? PIX_FMT_BGRA : PIX_FMT_BGR0), orientation);
    }
}

FramePtr Resized(const FramePtr& frame, const Conf::FrameInfo& target)
{
    const Conf::FrameInfo& info = frame->GetFrameInfo();
    // Shrinking: the mean over each destination pixel's footprint. Only squaring pixels (one side
    // widened): bilinear, as MediaUtil's FrameToImage squares them, so that both give one picture.
    return Proc::Resize(frame, target,
                        target.width < info.width || target.height < info.height ? Proc::ResizeFilter::Box
                                                                                 : Proc::ResizeFilter::Bilinear);
}

bool SameGeometry(const Conf::FrameInfo& a, const Conf::FrameInfo& b)
{
    return a.width == b.width && a.height == b.height && a.aspectNum == b.aspectNum && a.aspectDen == b.aspectDen;
}

// ShownSize's rule on one side: value × factor / divisor rounded up, then up to even.
std::uint32_t ScaledUpToEven(std::uint64_t value, std::uint64_t factor, std::uint64_t divisor)
{
    std::uint64_t scaled = (value * factor + divisor - 1) / divisor;
    scaled += scaled % 2;
    if (scaled > UINT32_MAX) {
        throw std::invalid_argument("the shown size of the frame does not fit in 32 bits");
    }
    return static_cast<std::uint32_t>(scaled);
}

Orientation OrientationOf(const Proc::IDataVideo& frame, const PictureOptions& options)
{
    if (options.orientation) {
        return *options.orientation;
    }
    const std::optional<FrameFacts> facts = GetFrameFacts(frame);
    if (facts && facts->displayMatrix) {
        NearestOrientation nearest = NearestOrientationFromDisplayMatrix(*facts->displayMatrix);
        if (!nearest.assumed.empty()) {
            AssumptionScope::Tell(nearest.assumed);
        }
        return nearest.orientation;
    }
    return Orientation{};
}

// Where one field of an interlaced frame stands for the frame: whether it is the top one, and the
// frame's own geometry.
struct FieldPlace {
    bool top = true;
    Conf::FrameInfo frame;
};

// A field's 32-bit RGB lines put back on the frame's lines they came from, the other field's lines
// between them interpolated from their neighbours (the nearest repeated at the edges). Shrinking the field as
// it is would shift the picture by half a frame line, since each of its lines stands at the top
// (or the bottom) of the two frame lines it spans, not at their middle.
FramePtr OnFrameLines(const FramePtr& field, const FieldPlace& place)
{
    const Conf::FrameInfo& info = field->GetFrameInfo();
    const FramePtr lines = Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
        field->GetColorSpace(), field->GetPixelFormat(),
        Conf::FrameInfo(info.width, place.frame.height, place.frame.aspectNum, place.frame.aspectDen));
    const Proc::Details::PlaneTemplate<1> from = static_cast<const Proc::IDataVideo&>(*field).GetPlane(0);
    Proc::Details::PlaneTemplate<0> to = lines->GetPlane(0);
    const std::size_t rowBytes = std::size_t{info.width} * 4;
    const auto fieldRow = [&](std::int64_t index) {
        index = std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(info.height) - 1);
        return from.data + static_cast<std::ptrdiff_t>(index) * from.stride;
    };
    const std::uint32_t own = place.top ? 0 : 1;
    for (std::uint32_t row = 0; row < place.frame.height; ++row) {
        std::uint8_t* out = to.data + static_cast<std::ptrdiff_t>(row) * to.stride;
        if (row % 2 == own) {
            std::memcpy(out, fieldRow((row - own) / 2), rowBytes);
            continue;
        }
        // Between field lines `above` and the next: cubic interpolation at the midpoint, from the
        // two lines on either side (-1, 9, 9, -1 sixteenths), which keeps the curve of a slope
        // that the mean of two lines flattens.
        const std::int64_t above = row < 1 + own ? -1 : (static_cast<std::int64_t>(row) - 1 - own) / 2;
        const std::uint8_t* a2 = fieldRow(above - 1);
        const std::uint8_t* a = fieldRow(above);
        const std::uint8_t* b = fieldRow(above + 1);
        const std::uint8_t* b2 = fieldRow(above + 2);
        for (std::size_t byte = 0; byte < rowBytes; ++byte) {
            const int value = (9 * (a[byte] + b[byte]) - (a2[byte] + b2[byte]) + 8) >> 4;
            out[byte] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
        }
    }
    return lines;
}

// The 4:4:4 layout of a 4:2:0 format the halving below takes, PIX_FMT_NONE for others.
PixFmt HalvedFormat(PixFmt format)
{
    switch (format) {
    case PIX_FMT_YUV420P:
        return PIX_FMT_YUV444P;
    case PIX_FMT_YUVJ420P:
        return PIX_FMT_YUVJ444P;
    case PIX_FMT_YUV420P10LE:
        return PIX_FMT_YUV444P10LE;
    case PIX_FMT_YUV420P12LE:
        return PIX_FMT_YUV444P12LE;
    default:
        return PIX_FMT_NONE;
    }
}

// A 4:2:0 frame's chroma under luma of the chroma's size: a 4:4:4 frame of half the size whose
// planes 1 and 2 are the source's own, not copied. Read-only in place: writing to its planes
// writes to a private copy of them, never to the source's.
class OnChromaGrid final : public RefCounted<Proc::IDataVideo> {
public:
    OnChromaGrid(FramePtr luma, FramePtr source, PixFmt format)
        : m_luma(std::move(luma)), m_source(std::move(source)), m_format(format)
    {
    }

    // Half the source's size, its pixel aspect ratio: the luma's geometry.
    const Conf::FrameInfo& GetFrameInfo() const override { return m_luma->GetFrameInfo(); }
    PixFmt GetPixelFormat() const override { return m_format; }
    const Conf::ColorSpace& GetColorSpace() const override { return m_source->GetColorSpace(); }
    Proc::Details::PlaneTemplate<0> GetPlane(std::size_t index) override
    {
        if (!m_copy) {
            m_copy = Detail::PrivateCopy(*this);
        }
        return m_copy->GetPlane(index);
    }
    Proc::Details::PlaneTemplate<1> GetPlane(std::size_t index) const override
    {
        if (m_copy) {
            return static_cast<const Proc::IDataVideo&>(*m_copy).GetPlane(index);
        }
        const Proc::IDataVideo& from = index == 0 ? *m_luma : *m_source;
        return from.GetPlane(index);
    }
    boost::intrusive_ptr<IRefCountable> GetPlaneBuffer(std::size_t index) const override
    {
        if (m_copy) {
            return m_copy->GetPlaneBuffer(index);
        }
        return (index == 0 ? m_luma : m_source)->GetPlaneBuffer(index);
    }
    std::size_t GetPlaneCount() const override { return 3; }

private:
    FramePtr m_luma;
    FramePtr m_source;
    PixFmt m_format;
    FramePtr m_copy;
};

// An HDR 4:2:0 frame larger than 1080p that shrinks to a quarter of its width and height or less,
// at half its size
// in 4:4:4: its luma averaged over each 2 × 2 block onto the chroma's grid, its chroma as it is.
// Its tone mapping, which costs more than decoding a 4K frame, then runs on a quarter of the
// pixels, and what is averaged before it is the four neighbours of one chroma sample, which the
// RGB shrink after it averages together anyway (a 4K PQ frame of bars fitted to 256: 45 dB from
// the whole frame mapped and made small). SDR frames are not halved: their conversion is cheap,
// and exact. Null where this does not apply.
FramePtr Halved(const FramePtr& frame, const DisplayOptions& display, const Conf::FrameInfo& target)
{
    const Conf::FrameInfo& info = frame->GetFrameInfo();
    const PixFmt format = HalvedFormat(frame->GetPixelFormat());
    const std::int32_t transfer = display.transfer.value_or(frame->GetColorSpace().transfer);
    // Up to twice 1080p the whole frame is mapped: there it costs little, and exactly.
    constexpr std::uint64_t kLargest = 2ull * 1920 * 1080;
    const bool hdr =
        transfer == Conf::Transfer::PQ || transfer == Conf::Transfer::HLG || Detail::DynamicHdrOf(*frame).dovi;
    if (!hdr || format == PIX_FMT_NONE || std::uint64_t{info.width} * info.height <= kLargest ||
        frame->GetPlaneCount() != 3 || std::uint64_t{target.width} * 4 > info.width ||
        std::uint64_t{target.height} * 4 > info.height) {
        return nullptr;
    }
    const std::uint32_t width = (info.width + 1) / 2;
    const std::uint32_t height = (info.height + 1) / 2;
    // Luma alone, as grey of the same depth: the chroma planes are the source's.
    const PixFmt grey = format == PIX_FMT_YUV444P || format == PIX_FMT_YUVJ444P ? PIX_FMT_GRAY8
                        : format == PIX_FMT_YUV444P10LE                         ? PIX_FMT_GRAY10LE
                                                                                : PIX_FMT_GRAY12LE;
    const FramePtr lumaOnly = Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
        frame->GetColorSpace(), grey, Conf::FrameInfo(width, height, info.aspectNum, info.aspectDen));
    const Proc::IDataVideo& source = *frame;
    const bool deep = grey != PIX_FMT_GRAY8;
    const Proc::Details::PlaneTemplate<1> luma = source.GetPlane(0);
    Proc::Details::PlaneTemplate<0> halfLuma = lumaOnly->GetPlane(0);
    if (deep) {
        libyuv::ScalePlane_16(reinterpret_cast<const std::uint16_t*>(luma.data), static_cast<int>(luma.stride / 2),
                              static_cast<int>(info.width), static_cast<int>(info.height),
                              reinterpret_cast<std::uint16_t*>(halfLuma.data), static_cast<int>(halfLuma.stride / 2),
                              static_cast<int>(width), static_cast<int>(height), libyuv::kFilterBox);
    } else {
        libyuv::ScalePlane(luma.data, static_cast<int>(luma.stride), static_cast<int>(info.width),
                           static_cast<int>(info.height), halfLuma.data, static_cast<int>(halfLuma.stride),
                           static_cast<int>(width), static_cast<int>(height), libyuv::kFilterBox);
    }
    const FramePtr half(new OnChromaGrid(lumaOnly, frame, format));
    if (const std::optional<FrameFacts> facts = GetFrameFacts(*frame)) {
        return Detail::WithFacts(half, half->GetColorSpace(), *facts, Detail::DynamicHdrOf(*frame));
    }
    return half;
}

// Rows [first, first + rows) of a frame, over its own planes (no copy): a band of it for the
// converter. Read-only in place: writing to its planes writes to a private copy of them.
class RowBand final : public RefCounted<Proc::IDataVideo> {
public:
    RowBand(FramePtr frame, std::uint32_t first, std::uint32_t rows)
        : m_frame(std::move(frame)), m_first(first), m_info(m_frame->GetFrameInfo())
    {
        m_info.height = rows;
    }

    const Conf::FrameInfo& GetFrameInfo() const override { return m_info; }
    PixFmt GetPixelFormat() const override { return m_frame->GetPixelFormat(); }
    const Conf::ColorSpace& GetColorSpace() const override { return m_frame->GetColorSpace(); }
    Proc::Details::PlaneTemplate<0> GetPlane(std::size_t index) override
    {
        if (!m_copy) {
            m_copy = Detail::PrivateCopy(*this);
        }
        return m_copy->GetPlane(index);
    }
    Proc::Details::PlaneTemplate<1> GetPlane(std::size_t index) const override
    {
        if (m_copy) {
            return static_cast<const Proc::IDataVideo&>(*m_copy).GetPlane(index);
        }
        const Proc::IDataVideo& whole = *m_frame;
        Proc::Details::PlaneTemplate<1> plane = whole.GetPlane(index);
        // Subsampled planes have half or a quarter of the rows, rounded up; bands start on rows
        // those divide.
        const std::uint32_t height = whole.GetFrameInfo().height;
        const std::uint32_t shift = plane.rows >= height ? 0 : plane.rows >= (height + 1) / 2 ? 1 : 2;
        const std::uint64_t skip = m_first >> shift;
        const std::uint64_t rows = (std::uint64_t{m_info.height} + (1u << shift) - 1) >> shift;
        const auto skipped = static_cast<std::uint64_t>(plane.stride) * skip;
        plane.data += skipped;
        plane.rows = std::min(rows, plane.rows - skip);
        plane.capacity = plane.capacity == 0 ? 0 : plane.capacity - skipped;
        return plane;
    }
    boost::intrusive_ptr<IRefCountable> GetPlaneBuffer(std::size_t index) const override
    {
        return m_copy ? m_copy->GetPlaneBuffer(index) : m_frame->GetPlaneBuffer(index);
    }
    std::size_t GetPlaneCount() const override { return m_frame->GetPlaneCount(); }

private:
    FramePtr m_frame;
    std::uint32_t m_first;
    Conf::FrameInfo m_info;
    FramePtr m_copy;
};

// Converted rows that a band of a shrink is made from, in bytes: small enough that a thumbnail of a
// large frame never holds the whole frame converted (a 4K frame in 32-bit RGB is 33 MB), large
// enough that the calls per band cost little.
constexpr std::uint64_t kBandBytes = 1u << 20;
// Rows converted beyond a band on either side, and the rows bands start on: more than any
// converter route reads around a row (interpolated chroma), and a start that keeps every
// subsampled plane's rows and any pattern in the rows in step with the whole frame's.
constexpr std::uint32_t kBandMargin = 8;
constexpr std::uint32_t kBandAlign = 16;

// Converted(shown, working) shrunk to target (narrower or not), made a band of rows at a time, so
// that only a band is ever held converted: the same bytes as the whole frame converted and
// resized, since the box filter's weights for each run of `a` source rows that make `b` target
// rows (a : b the heights' ratio in lowest terms) are the same wherever that run starts, and each
// band is converted with rows around it. Null where it does not apply: the rows do not shrink,
// nothing needs converting, the planes run bottom up, or one band would take the whole frame.
FramePtr ShrunkInBands(const FramePtr& shown, PixFmt working, const Conf::FrameInfo& target)
{
    const Conf::FrameInfo& info = shown->GetFrameInfo();
    if (target.height >= info.height || shown->GetPixelFormat() == working) {
        return nullptr;
    }
    // Subsampled rows that the frame's height divides: the converter scales a band's chroma by
    // the band's rows to its chroma rows, which then are the whole frame's ratio.
    const AVPixFmtDescriptor* const descriptor = av_pix_fmt_desc_get(ToAvPixelFormat(shown->GetPixelFormat()));
    if (descriptor == nullptr || info.height % (1u << descriptor->log2_chroma_h) != 0) {
        return nullptr;
    }
    const Proc::IDataVideo& planes = *shown;
    for (std::size_t index = 0; index < planes.GetPlaneCount(); ++index) {
        if (planes.GetPlane(index).stride <= 0) {
            return nullptr;
        }
    }
    const std::uint32_t common = std::gcd(info.height, target.height);
    const std::uint32_t sourceRun = info.height / common;
    const std::uint32_t targetRun = target.height / common;
    const std::uint64_t runBytes = std::uint64_t{sourceRun} * info.width * 4;
    const auto runsPerBand = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kBandBytes / runBytes));
    if (runsPerBand >= common) {
        return nullptr;
    }
    // Every band's converted rows the same in number, the margins and the alignment included, so
    // that the framework hands the block of the first band's back for the others (the last may
    // take up to an alignment's rows more).
    const std::uint32_t viewRows =
        std::min(info.height, (runsPerBand * sourceRun + 2 * kBandMargin + 2 * kBandAlign) / kBandAlign * kBandAlign);
    const std::optional<FrameFacts> facts = GetFrameFacts(*shown);
    FramePtr out;
    for (std::uint32_t run = 0; run < common; run += runsPerBand) {
        const std::uint32_t runs = std::min(runsPerBand, common - run);
        const std::uint32_t first = run * sourceRun;
        const std::uint32_t rows = runs * sourceRun;
        std::uint32_t from = first < kBandAlign ? 0 : (first - kBandMargin) / kBandAlign * kBandAlign;
        std::uint32_t to = from + viewRows;
        if (to > info.height) {
            // The last bands: moved up to end at the frame's end, as many rows or up to an
            // alignment's more.
            from = (info.height - viewRows) / kBandAlign * kBandAlign;
            to = info.height;
        }
        FramePtr band(new RowBand(shown, from, to - from));
        if (facts) {
            band = Detail::WithFacts(band, shown->GetColorSpace(), *facts);
        }
        const FramePtr converted = Converted(band, working);
        const FramePtr inner(new RowBand(converted, first - from, rows));
        const FramePtr shrunk =
            Proc::Resize(inner, Conf::FrameInfo(target.width, runs * targetRun, target.aspectNum, target.aspectDen),
                         Proc::ResizeFilter::Box);
        if (!out) {
            out = Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(shrunk->GetColorSpace(), working,
                                                                                   target);
        }
        const Proc::Details::PlaneTemplate<1> piece = static_cast<const Proc::IDataVideo&>(*shrunk).GetPlane(0);
        Proc::Details::PlaneTemplate<0> whole = out->GetPlane(0);
        whole.data += static_cast<std::ptrdiff_t>(whole.stride) * (run * targetRun);
        whole.rows = piece.rows;
        whole.capacity = 0;
        Proc::CopyPlane(piece, whole);
    }
    return out;
}

// Colour on the whole frame, then the RGB pixels shrunk (or squared) to `target`, then turned:
// turning the few pixels left costs less, and a fit's box does not care which way up it is.
FramePtr Rendered(const FramePtr& frame, const Orientation& orientation, const DisplayOptions& display,
                  const Conf::FrameInfo& target, const RenderFormat& format, const FieldPlace* field = nullptr,
                  Detail::PeakChoice choice = {})
{
    FramePtr shown;
    if (const FramePtr half = field == nullptr ? Halved(frame, display, target) : nullptr) {
        // The matrix stays the one the frame's coded size settles.
        DisplayOptions halfDisplay = display;
        halfDisplay.matrix = Detail::SettledYuvMatrix(*frame, display.matrix, true);
        shown = Detail::ForDisplayWith(half, halfDisplay, choice);
    } else {
        shown = Detail::ForDisplayWith(frame, display, choice);
    }
    const PixFmt wanted = FrameHasAlpha(*shown) ? format.withAlpha : format.opaque;
    // libyuv turns 32-bit pixels: a 24-bit picture that needs turning is made in 32 bits first, and
    // a field is put on its frame's lines in 32 bits.
    const bool turned = orientation != Orientation{};
    const PixFmt working = (turned || field != nullptr) && !IsFourBytes(wanted)
                               ? (FrameHasAlpha(*shown) ? PIX_FMT_BGRA : PIX_FMT_BGR0)
                               : wanted;
    FramePtr picture = field == nullptr ? ShrunkInBands(shown, working, target) : nullptr;
    if (!picture) {
        picture = Converted(shown, working);
        if (field != nullptr) {
            picture = OnFrameLines(picture, *field);
        }
        if (!SameGeometry(picture->GetFrameInfo(), target)) {
            picture = Resized(picture, target);
        }
    }
    picture = Upright(picture, orientation);
    return Converted(picture, wanted);
}

// The picture ToPicture and PictureStream make: as ForDisplay shows it and upright, or, fitted,
// rendered in 32-bit RGB (bgra where it has alpha).
FramePtr Picture(const FramePtr& frame, const Orientation& orientation, const PictureOptions& options,
                 Detail::PeakChoice choice = {})
{
    if (options.fitLongestSide == 0) {
        return Upright(Detail::ForDisplayWith(frame, options.display, choice), orientation);
    }
    const Conf::FrameInfo& info = frame->GetFrameInfo();
    const Conf::FrameInfo target = FittedSize(info, options.fitLongestSide);
    if (SameGeometry(target, info)) {
        // Fits as it is, square: as without a fit.
        return Upright(Detail::ForDisplayWith(frame, options.display, choice), orientation);
    }
    return Rendered(frame, orientation, options.display, target, RenderFormat{PIX_FMT_BGR0, PIX_FMT_BGRA}, nullptr,
                    choice);
}

} // namespace

Conf::FrameInfo ShownSize(const Conf::FrameInfo& info)
{
    const std::uint64_t n = info.aspectNum;
    const std::uint64_t d = info.aspectDen;
    Conf::FrameInfo shown(info.width, info.height, 1, 1);
    if (n == 0 || d == 0 || n == d) {
        return shown;
    }
    if (n > d) {
        shown.width = ScaledUpToEven(info.width, n, d);
    } else {
        shown.height = ScaledUpToEven(info.height, d, n);
    }
    return shown;
}

Conf::FrameInfo FittedSize(const Conf::FrameInfo& info, std::uint32_t longest)
{
    const Conf::FrameInfo shown = ShownSize(info);
    const std::uint32_t larger = std::max(shown.width, shown.height);
    if (longest == 0 || larger <= longest) {
        return shown;
    }
    const double scale = static_cast<double>(longest) / larger;
    const auto side = [&](std::uint32_t value) {
        return static_cast<std::uint32_t>(std::clamp(std::lround(value * scale), 1L, static_cast<long>(longest)));
    };
    return Conf::FrameInfo(side(shown.width), side(shown.height), 1, 1);
}

FramePtr Render(const FramePtr& frame, const RenderFormat& format, const PictureOptions& options)
{
    if (!frame) {
        throw std::invalid_argument("Render: no frame");
    }
    CheckRenderFormat(format.opaque);
    CheckRenderFormat(format.withAlpha);
    return Rendered(frame, OrientationOf(*frame, options), options.display,
                    FittedSize(frame->GetFrameInfo(), options.fitLongestSide), format);
}

FramePtr ToPicture(const FramePtr& frame, const PictureOptions& options)
{
    if (!frame) {
        throw std::invalid_argument("ToPicture: no frame");
    }
    return Picture(frame, OrientationOf(*frame, options), options);
}

struct PictureStream::State {
    PictureOptions options;
    std::optional<Deinterlacer> deinterlacer;
    // An interlaced frame waiting for the one after it; its orientation already settled.
    std::optional<DecodedFrame> held;
    // The frame before the next one pushed, for its motion (Follow).
    FramePtr past;
    // The measured peak of HDR frames without metadata, from frame to frame of a scene.
    mutable Detail::PeakSmoother peaks;
    bool detectPeak = true;

    DecodedFrame Made(DecodedFrame frame, const FramePtr& progressive) const
    {
        frame.frame = Picture(progressive, frame.orientation, options, {detectPeak, &peaks});
        frame.orientation = Orientation{};
        return frame;
    }

    // A picture fitted to no more lines than a field has shows nothing that the other field would
    // add, and one field has no combing to remove: it is made from the first field alone, at once,
    // without bwdif's pass over the frame and the frame after. Null where that does not hold.
    FramePtr FieldFor(const FramePtr& interlaced) const
    {
        if (options.fitLongestSide == 0) {
            return nullptr;
        }
        const Conf::FrameInfo& info = interlaced->GetFrameInfo();
        if (FittedSize(info, options.fitLongestSide).height > info.height / 2) {
            return nullptr;
        }
        return Detail::FirstField(interlaced);
    }

    DecodedFrame MadeFromField(DecodedFrame frame, const FramePtr& field) const
    {
        // An untagged matrix is the one the whole frame's size settles, not the field's.
        PictureOptions fieldOptions = options;
        if (const std::optional<std::int32_t> matrix =
                Detail::SettledYuvMatrix(*frame.frame, options.display.matrix, true)) {
            fieldOptions.display.matrix = *matrix;
        }
        const std::optional<FrameFacts> facts = GetFrameFacts(*frame.frame);
        const FieldPlace place{!facts || facts->topFieldFirst, frame.frame->GetFrameInfo()};
        frame.frame =
            Rendered(field, frame.orientation, fieldOptions.display, FittedSize(place.frame, options.fitLongestSide),
                     RenderFormat{PIX_FMT_BGR0, PIX_FMT_BGRA}, &place, {detectPeak, &peaks});
        frame.orientation = Orientation{};
        return frame;
    }

    std::vector<DecodedFrame> Push(DecodedFrame frame)
    {
        if (!frame.frame) {
            throw std::invalid_argument("PictureStream: no frame");
        }
        if (options.orientation) {
            frame.orientation = *options.orientation;
        }
        std::vector<DecodedFrame> ready;
        const FramePtr pixels = frame.frame;
        if (!deinterlacer) {
            ready.push_back(Made(std::move(frame), pixels));
            return ready;
        }
        if (held) {
            const FramePtr progressive = deinterlacer->Process(held->frame, frame.frame);
            ready.push_back(Made(*held, progressive));
            held.reset();
        }
        if (IsInterlaced(*pixels)) {
            if (const FramePtr field = FieldFor(pixels)) {
                past.reset();
                ready.push_back(MadeFromField(std::move(frame), field));
                return ready;
            }
            if (past && !deinterlacer->Follows(pixels)) {
                // Its past, told: its own picture follows from the frame after it.
                deinterlacer->Process(past, pixels);
            }
            past.reset();
            held = std::move(frame);
        } else {
            past.reset();
            ready.push_back(Made(std::move(frame), pixels));
        }
        return ready;
    }
};

PictureStream::PictureStream(const PictureOptions& options) : m_state(std::make_unique<State>())
{
    m_state->options = options;
    if (!options.keepFields) {
        m_state->deinterlacer.emplace();
    }
}

PictureStream::~PictureStream() = default;
PictureStream::PictureStream(PictureStream&&) noexcept = default;
PictureStream& PictureStream::operator=(PictureStream&&) noexcept = default;

std::vector<DecodedFrame> PictureStream::Push(const DecodedFrame& frame)
{
    return m_state->Push(frame);
}

std::vector<FramePtr> PictureStream::Push(const FramePtr& frame)
{
    if (!frame) {
        throw std::invalid_argument("PictureStream: no frame");
    }
    DecodedFrame decoded;
    decoded.frame = frame;
    decoded.orientation = OrientationOf(*frame, m_state->options);
    std::vector<FramePtr> pictures;
    for (DecodedFrame& picture : m_state->Push(std::move(decoded))) {
        pictures.push_back(std::move(picture.frame));
    }
    return pictures;
}

std::vector<DecodedFrame> PictureStream::Flush()
{
    State& s = *m_state;
    std::vector<DecodedFrame> ready;
    if (s.held) {
        const FramePtr progressive = s.deinterlacer->Process(s.held->frame, nullptr);
        ready.push_back(s.Made(*s.held, progressive));
        s.held.reset();
    }
    if (s.deinterlacer) {
        s.deinterlacer->Reset();
    }
    return ready;
}

void PictureStream::Follow(const DecodedFrame& before)
{
    if (!before.frame) {
        throw std::invalid_argument("PictureStream: no frame");
    }
    if (m_state->deinterlacer) {
        m_state->past = before.frame;
    }
}

void PictureStream::Reset()
{
    m_state->peaks.Reset();
    m_state->held.reset();
    m_state->past.reset();
    if (m_state->deinterlacer) {
        m_state->deinterlacer->Reset();
    }
}

void PictureStream::SetToneOptions(const ToneOptions& tone)
{
    m_state->detectPeak = tone.detectPeak;
}

} // namespace Ostrind::Av
