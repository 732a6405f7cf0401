// SPDX-License-Identifier: MIT
#include "DisplayDetail.h"
#include "FrameDetail.h"
#include "ToneMap.h"

#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Framework.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace Ostrind {
namespace Av {

namespace {

using FramePtr = boost::intrusive_ptr<Proc::IDataVideo>;

using Conf::kSrgb;

// H.273 code points this file decides on.
constexpr std::int32_t kUnspecified = 2;
constexpr std::int32_t kMatrixRgb = 0;
constexpr std::int32_t kMatrixBt709 = 1;
constexpr std::int32_t kMatrixBt601 = 6;
constexpr std::int32_t kPrimariesBt709 = 1;
constexpr std::int32_t kTransferBt709 = 1;
constexpr std::int32_t kTransferSrgb = 13;
constexpr std::int32_t kTransferPq = 16;
constexpr std::int32_t kTransferHlg = 18;

// Another frame's planes under other tags. The framework's converter takes the matrix from the
// colour space and the range from the format (the yuvj formats are full range), so retagging a
// frame tells it how to decode without touching a pixel. Holds an owner of the frame it shows.
class RetaggedFrame final : public RefCounted<Proc::IDataVideo> {
public:
    RetaggedFrame(FramePtr inner, const Conf::ColorSpace& colorSpace, PixFmt format)
        : m_inner(std::move(inner)), m_colorSpace(colorSpace), m_format(format)
    {
    }

    const Conf::FrameInfo& GetFrameInfo() const override { return m_inner->GetFrameInfo(); }
    PixFmt GetPixelFormat() const override { return m_format; }
    const Conf::ColorSpace& GetColorSpace() const override { return m_colorSpace; }
    // Written through only where nobody else holds the frame shown; otherwise into a copy of it.
    Proc::Details::PlaneTemplate<0> GetPlane(std::size_t index) override
    {
        if (m_inner->GetRefCount() > 1) {
            m_inner = Detail::PrivateCopy(*m_inner);
        }
        return m_inner->GetPlane(index);
    }
    Proc::Details::PlaneTemplate<1> GetPlane(std::size_t index) const override
    {
        return static_cast<const Proc::IDataVideo&>(*m_inner).GetPlane(index);
    }
    boost::intrusive_ptr<IRefCountable> GetPlaneBuffer(std::size_t index) const override
    {
        return m_inner->GetPlaneBuffer(index);
    }
    std::size_t GetPlaneCount() const override { return m_inner->GetPlaneCount(); }

private:
    FramePtr m_inner;
    const Conf::ColorSpace m_colorSpace;
    const PixFmt m_format;
};

FramePtr Retagged(const FramePtr& frame, const Conf::ColorSpace& colorSpace, PixFmt format)
{
    if (frame->GetColorSpace() == colorSpace && frame->GetPixelFormat() == format) {
        return frame;
    }
    return MakeRefCounted<RetaggedFrame>(frame, colorSpace, format);
}

// The same layout in the other range: the yuvj formats are the full-range twins of the plain
// 8-bit planar ones. PIX_FMT_NONE where the framework has no format of that layout and range.
PixFmt RangeTwin(PixFmt format, bool fullRange)
{
    static constexpr std::pair<PixFmt, PixFmt> kTwins[] = {
        {PIX_FMT_YUV420P, PIX_FMT_YUVJ420P}, {PIX_FMT_YUV422P, PIX_FMT_YUVJ422P}, {PIX_FMT_YUV444P, PIX_FMT_YUVJ444P},
        {PIX_FMT_YUV440P, PIX_FMT_YUVJ440P}, {PIX_FMT_YUV411P, PIX_FMT_YUVJ411P},
    };
    for (const auto& [limited, full] : kTwins) {
        if (format == limited || format == full) {
            return fullRange ? full : limited;
        }
    }
    // Every other YUV format is limited range to the converter.
    return fullRange ? PIX_FMT_NONE : format;
}

bool IsJpegRange(PixFmt format)
{
    return RangeTwin(format, true) == format;
}

enum class Kind { Yuv, Rgb, Grey };

Kind KindOf(PixFmt format)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(ToAvPixelFormat(format));
    if (descriptor == nullptr) {
        const char* name = GetPixFmtName(format);
        throw std::invalid_argument(std::string("ForDisplay: pixel format ") +
                                    (name != nullptr ? name : std::to_string(static_cast<int>(format))) +
                                    " is not supported");
    }
    if ((descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER)) != 0) {
        return Kind::Rgb;
    }
    return descriptor->nb_components >= 3 ? Kind::Yuv : Kind::Grey;
}

// What each transfer code asks of the display.
enum class TransferUse { AsCoded, Decoded, Hdr };

TransferUse UseOfTransfer(std::int32_t transfer)
{
    switch (transfer) {
    case 0: // reserved, and 3: taken as unspecified
    case 3:
    case kUnspecified:
    case kTransferBt709:
    case 4:  // BT.470 M, gamma 2.2
    case 5:  // BT.470 BG, gamma 2.8
    case 6:  // SMPTE 170M
    case 7:  // SMPTE 240M
    case 11: // xvYCC
    case 12: // BT.1361
    case 13: // sRGB
    case 14: // BT.2020 10-bit
    case 15: // BT.2020 12-bit
        // SDR camera curves: players show their code values unchanged.
        return TransferUse::AsCoded;
    case 8:  // linear
    case 9:  // logarithmic 100:1
    case 10: // logarithmic 316:1
        return TransferUse::Decoded;
    case kTransferPq:
    case kTransferHlg:
        return TransferUse::Hdr;
    default:
        throw std::invalid_argument("ForDisplay: transfer " + std::to_string(transfer) + " is not supported");
    }
}

// Whether the primaries are shown as sRGB's (true) or mapped into them (false).
bool PrimariesShownAsSrgb(std::int32_t primaries)
{
    switch (primaries) {
    case 0: // reserved, and 3: taken as unspecified
    case 3:
    case kUnspecified:
    case kPrimariesBt709:
    case 4: // BT.470 M
    case 5: // BT.470 BG (PAL)
    case 6: // SMPTE 170M (NTSC)
    case 7: // SMPTE 240M
        // sRGB's own, and the SD primaries that players show unchanged.
        return true;
    case 8:  // film
    case 9:  // BT.2020
    case 11: // DCI-P3
    case 12: // Display P3
    case 22: // EBU 3213
        return false;
    default:
        throw std::invalid_argument("ForDisplay: colour primaries " + std::to_string(primaries) + " are not supported");
    }
}

// The matrix of YUV video, unspecified settled by the frame's size.
std::int32_t SettledMatrix(std::int32_t matrix, const Conf::FrameInfo& info)
{
    switch (matrix) {
    case kUnspecified:
    case 3: // reserved
        return info.width <= 1024 && info.height <= 576 ? kMatrixBt601 : kMatrixBt709;
    case kMatrixRgb:
        throw std::invalid_argument("ForDisplay: matrix 0 (GBR) on a YUV pixel format is not supported");
    case 1:  // BT.709
    case 4:  // FCC
    case 5:  // BT.470 BG
    case 6:  // SMPTE 170M
    case 7:  // SMPTE 240M
    case 8:  // YCgCo
    case 9:  // BT.2020 non-constant luminance
    case 10: // BT.2020 constant luminance
    case 12: // chromaticity-derived non-constant luminance
    case 13: // chromaticity-derived constant luminance
    case 14: // ICtCp
        return matrix;
    default:
        throw std::invalid_argument("ForDisplay: matrix " + std::to_string(matrix) + " is not supported");
    }
}

// The peak tone mapping compresses from: the caller's, else MaxCLL, else the mastering display's,
// else 1000 cd/m²; HLG's OOTF puts its peak at a nominal 1000 cd/m².
double HdrPeak(std::int32_t transfer, const DisplayOptions& options, const std::optional<FrameFacts>& facts)
{
    double peak = 1000.0;
    if (options.hdrPeak) {
        peak = *options.hdrPeak;
    } else if (transfer == kTransferPq && facts) {
        const HdrMetadata& hdr = facts->hdr;
        if (hdr.maxContentLight && *hdr.maxContentLight > 0) {
            peak = *hdr.maxContentLight;
        } else if (hdr.masteringMaxLuminance && *hdr.masteringMaxLuminance > 0) {
            peak = *hdr.masteringMaxLuminance;
        }
    }
    // PQ ends at 10000 cd/m².
    return std::min(peak, 10000.0);
}

// YUV decoded by the framework's converter with the given matrix (the range is the format's),
// into bgr0, or bgra for a source with alpha.
FramePtr DecodeWithConverter(const FramePtr& frame, std::int32_t matrix, PixFmt format)
{
    // Made once and never destroyed: another thread may still show a frame while the program exits.
    static const auto& settings = *new Proc::SettingsPixelFormatConverter({PIX_FMT_BGR0, PIX_FMT_BGRA}, true);
    const boost::intrusive_ptr<IEffect> converter = Core::CoreManager::Instance().GetEffectFactory()->CreateEffect(
        Proc::SettingsPixelFormatConverter::CLASS_ID, Proc::ImplNames::DEFAULT, nullptr);
    converter->SetSettings(settings);
    FramePtr decoded =
        MakeRefCounted<RetaggedFrame>(frame, Conf::ColorSpace{kSrgb.primaries, kSrgb.transfer, matrix}, format);
    converter->Process(decoded);
    return Retagged(decoded, kSrgb, decoded->GetPixelFormat());
}

} // namespace

std::optional<std::int32_t> Detail::SettledYuvMatrix(const Proc::IDataVideo& frame, std::optional<std::int32_t> matrix)
{
    if (KindOf(frame.GetPixelFormat()) != Kind::Yuv) {
        return std::nullopt;
    }
    return SettledMatrix(matrix.value_or(frame.GetColorSpace().matrix), frame.GetFrameInfo());
}

FramePtr ForDisplay(const FramePtr& frame, const DisplayOptions& options)
{
    if (!frame) {
        throw std::invalid_argument("ForDisplay: no frame");
    }
    if (options.hdrPeak && !(*options.hdrPeak > 0 && std::isfinite(*options.hdrPeak))) {
        throw std::invalid_argument("ForDisplay: HDR peak " + std::to_string(*options.hdrPeak) +
                                    " is not a positive number of cd/m²");
    }
    const PixFmt format = frame->GetPixelFormat();
    const Kind kind = KindOf(format);
    const Conf::ColorSpace& tags = frame->GetColorSpace();
    const std::optional<FrameFacts> facts = GetFrameFacts(*frame);

    Detail::ZimgRequest request;
    request.primaries = options.primaries.value_or(tags.primaries);
    request.transfer = options.transfer.value_or(tags.transfer);
    request.matrix =
        kind == Kind::Yuv ? SettledMatrix(options.matrix.value_or(tags.matrix), frame->GetFrameInfo()) : kMatrixRgb;
    // RGB is full range; YUV and grey are what they are tagged, else what their format says.
    if (kind == Kind::Rgb) {
        request.fullRange = true;
    } else if (options.fullRange) {
        request.fullRange = *options.fullRange;
    } else if (facts && facts->rangeTagged) {
        request.fullRange = facts->fullRange;
    } else {
        request.fullRange = kind == Kind::Grey || IsJpegRange(format);
    }

    const TransferUse transferUse = UseOfTransfer(request.transfer);
    const bool srgbPrimaries = PrimariesShownAsSrgb(request.primaries);
    // Mapped primaries are mapped as the screen shows the code values: an SDR curve counts as
    // sRGB's, so that a grey stays the grey it is coded as.
    if (transferUse == TransferUse::AsCoded) {
        request.transfer = kTransferSrgb;
    }
    if (srgbPrimaries) {
        request.primaries = kPrimariesBt709;
    }
    if (transferUse == TransferUse::Hdr) {
        request.light = Detail::Light::ToneMapped;
        request.peak = HdrPeak(request.transfer, options, facts);
        return Detail::DisplayThroughZimg(frame, request);
    }
    if (transferUse == TransferUse::Decoded || !srgbPrimaries) {
        request.light = Detail::Light::Mapped;
        return Detail::DisplayThroughZimg(frame, request);
    }

    // SDR in sRGB's primaries: the code values as they are.
    request.light = Detail::Light::AsCoded;
    switch (kind) {
    case Kind::Rgb:
        return Retagged(frame, kSrgb, format);
    case Kind::Grey:
        if (request.fullRange) {
            return Retagged(frame, kSrgb, format);
        }
        return Detail::DisplayThroughZimg(frame, request);
    case Kind::Yuv:
        break;
    }
    const PixFmt twin = RangeTwin(format, request.fullRange);
    if (twin == PIX_FMT_NONE) {
        return Detail::DisplayThroughZimg(frame, request);
    }
    switch (request.matrix) {
    case kMatrixBt709:
        return Retagged(frame, kSrgb, twin);
    case 5:
    case kMatrixBt601:
    case 9:
        return DecodeWithConverter(frame, request.matrix, twin);
    default:
        return Detail::DisplayThroughZimg(frame, request);
    }
}

} // namespace Av
} // namespace Ostrind
