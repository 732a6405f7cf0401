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
    case Conf::Transfer::Unspecified:
    case Conf::Transfer::BT709:
    case Conf::Transfer::Gamma22:
    case Conf::Transfer::Gamma28:
    case Conf::Transfer::SMPTE170M:
    case Conf::Transfer::SMPTE240M:
    case Conf::Transfer::IEC61966_2_4: // xvYCC
    case Conf::Transfer::BT1361:
    case Conf::Transfer::SRGB:
    case Conf::Transfer::BT2020_10:
    case Conf::Transfer::BT2020_12:
        // SDR camera curves: players show their code values unchanged.
        return TransferUse::AsCoded;
    case Conf::Transfer::Linear:
    case Conf::Transfer::Log100:
    case Conf::Transfer::Log316:
        return TransferUse::Decoded;
    case Conf::Transfer::PQ:
    case Conf::Transfer::HLG:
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
    case Conf::Primaries::Unspecified:
    case Conf::Primaries::BT709:
    case Conf::Primaries::BT470M:
    case Conf::Primaries::BT470BG:   // PAL
    case Conf::Primaries::SMPTE170M: // NTSC
    case Conf::Primaries::SMPTE240M:
        // sRGB's own, and the SD primaries that players show unchanged.
        return true;
    case Conf::Primaries::Film:
    case Conf::Primaries::BT2020:
    case Conf::Primaries::SMPTE431: // DCI-P3
    case Conf::Primaries::SMPTE432: // Display P3
    case Conf::Primaries::EBU3213:
        return false;
    default:
        throw std::invalid_argument("ForDisplay: colour primaries " + std::to_string(primaries) + " are not supported");
    }
}

// The matrix of YUV video, unspecified settled by the frame's size.
std::int32_t SettledMatrix(std::int32_t matrix, const Conf::FrameInfo& info)
{
    switch (matrix) {
    case Conf::Matrix::Unspecified:
    case 3: // reserved
        return info.width <= 1024 && info.height <= 576 ? Conf::Matrix::SMPTE170M : Conf::Matrix::BT709;
    case Conf::Matrix::Identity:
        throw std::invalid_argument("ForDisplay: matrix 0 (GBR) on a YUV pixel format is not supported");
    case Conf::Matrix::BT709:
    case Conf::Matrix::FCC:
    case Conf::Matrix::BT470BG:
    case Conf::Matrix::SMPTE170M:
    case Conf::Matrix::SMPTE240M:
    case Conf::Matrix::YCgCo:
    case Conf::Matrix::BT2020NCL:
    case Conf::Matrix::BT2020CL:
    case Conf::Matrix::ChromaDerivedNCL:
    case Conf::Matrix::ChromaDerivedCL:
    case Conf::Matrix::ICtCp:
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
    } else if (transfer == Conf::Transfer::PQ && facts) {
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
    request.matrix = kind == Kind::Yuv ? SettledMatrix(options.matrix.value_or(tags.matrix), frame->GetFrameInfo())
                                       : Conf::Matrix::Identity;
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
        request.transfer = Conf::Transfer::SRGB;
    }
    if (srgbPrimaries) {
        request.primaries = Conf::Primaries::BT709;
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
    case Conf::Matrix::BT709:
        return Retagged(frame, kSrgb, twin);
    case Conf::Matrix::BT470BG:
    case Conf::Matrix::SMPTE170M:
    case Conf::Matrix::BT2020NCL:
        return DecodeWithConverter(frame, request.matrix, twin);
    default:
        return Detail::DisplayThroughZimg(frame, request);
    }
}

} // namespace Av
} // namespace Ostrind
