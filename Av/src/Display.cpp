// SPDX-License-Identifier: MIT
#include "DisplayDetail.h"
#include "DolbyVision.h"
#include "FrameDetail.h"
#include "HdrLut.h"
#include "ToneMap.h"

#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Framework.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// Tells the caller's AssumptionScope each line once per call.
class Notes {
public:
    void Tell(const std::string& line)
    {
        if (std::find(m_told.begin(), m_told.end(), line) != m_told.end()) {
            return;
        }
        m_told.push_back(line);
        AssumptionScope::Tell(line);
    }

private:
    std::vector<std::string> m_told;
};

std::string Code(std::int32_t code)
{
    return std::to_string(code);
}

// What each transfer code asks of the display.
enum class TransferUse { AsCoded, Decoded, Hdr };

bool IsReservedTransfer(std::int32_t transfer)
{
    return transfer == 0 || transfer == 3 || transfer < 0 || transfer > Conf::Transfer::HLG;
}

TransferUse UseOfTransfer(std::int32_t transfer)
{
    switch (transfer) {
    case Conf::Transfer::Linear:
    case Conf::Transfer::Log100:
    case Conf::Transfer::Log316:
    case Conf::Transfer::SMPTE428:
        return TransferUse::Decoded;
    case Conf::Transfer::PQ:
    case Conf::Transfer::HLG:
        return TransferUse::Hdr;
    default:
        // SDR camera curves (BT.709, BT.601, BT.2020's, gamma 2.2 and 2.8, SMPTE 240M, xvYCC,
        // BT.1361, sRGB), unspecified and reserved: players show their code values unchanged.
        return TransferUse::AsCoded;
    }
}

// The transfers zimg decodes constant-luminance matrices with: BT.709's curve under its names.
bool IsBt709Curve(std::int32_t transfer)
{
    return transfer == Conf::Transfer::BT709 || transfer == Conf::Transfer::SMPTE170M ||
           transfer == Conf::Transfer::BT2020_10 || transfer == Conf::Transfer::BT2020_12;
}

bool IsReservedPrimaries(std::int32_t primaries)
{
    return primaries < Conf::Primaries::BT709 || primaries == 3 ||
           (primaries > Conf::Primaries::SMPTE432 && primaries != Conf::Primaries::EBU3213);
}

// Whether the primaries are shown as sRGB's (true) or mapped into them (false); reserved codes are
// settled before.
bool PrimariesShownAsSrgb(std::int32_t primaries)
{
    switch (primaries) {
    case Conf::Primaries::Film:
    case Conf::Primaries::BT2020:
    case Conf::Primaries::SMPTE428: // CIE XYZ
    case Conf::Primaries::SMPTE431: // DCI-P3
    case Conf::Primaries::SMPTE432: // Display P3
    case Conf::Primaries::EBU3213:
        return false;
    default:
        // sRGB's own, and the SD primaries that players show unchanged.
        return true;
    }
}

// The matrix players take for YUV video whose matrix says nothing they can use.
std::int32_t SizeDefaultMatrix(const Conf::FrameInfo& info)
{
    return info.width <= 1024 && info.height <= 576 ? Conf::Matrix::SMPTE170M : Conf::Matrix::BT709;
}

std::string SizeDefaultText(const Conf::FrameInfo& info)
{
    return SizeDefaultMatrix(info) == Conf::Matrix::SMPTE170M ? "BT.601 (the size's default)"
                                                              : "BT.709 (the size's default)";
}

// The matrix of YUV video: unspecified settled by the frame's size, as players settle it; what no
// decoder here knows settled the same way, with the sink told (when notes is given).
std::int32_t SettledMatrix(std::int32_t matrix, const Conf::FrameInfo& info, Notes* notes)
{
    const auto assumed = [&](const std::string& what) {
        if (notes != nullptr) {
            notes->Tell(what + ": shown as " + SizeDefaultText(info));
        }
        return SizeDefaultMatrix(info);
    };
    switch (matrix) {
    case Conf::Matrix::Unspecified:
        return SizeDefaultMatrix(info);
    case Conf::Matrix::Identity:
        // A decoder gives RGB-coded video (H.264's and HEVC's matrix 0) as gbrp; YUV planes under
        // this tag are YUV mistagged, and shown as players show them.
        return assumed("matrix 0 (RGB) on a YUV frame");
    case Conf::Matrix::SMPTE2085:
        return assumed("matrix 11 (SMPTE ST 2085 Y'D'zD'x) is no matrix the tool decodes");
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
        return assumed("matrix " + Code(matrix) + " is a reserved code");
    }
}

// A peak metadata gives that is worth believing: encoders that know nothing write 10,000 cd/m²
// (PQ's end), or 0.
bool Plausible(const std::optional<double>& peak)
{
    return peak && *peak > 0 && *peak < 10000.0 && std::isfinite(*peak);
}

// The brightest light of a PQ frame, robustly: the 99.9th percentile of max(R', G', B') over a
// grid of its chroma samples (each with the luma sample at its place), in PQ's signal, as
// libplacebo's peak detection measures the frame's own brightness rather than trusting what the
// metadata leaves out. Empty for a format it does not read (float, RGB, fewer than 3 components).
std::optional<double> MeasuredPeak(const Proc::IDataVideo& frame, const Detail::ZimgRequest& request)
{
    const AVPixelFormat format = ToAvPixelFormat(frame.GetPixelFormat());
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (descriptor == nullptr || descriptor->nb_components < 3 ||
        (descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_PAL |
                              AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) != 0 ||
        descriptor->comp[0].depth > 16) {
        return std::nullopt;
    }
    const Conf::FrameInfo& info = frame.GetFrameInfo();
    const int depth = descriptor->comp[0].depth;
    const int chromaWidth = -((-static_cast<int>(info.width)) >> descriptor->log2_chroma_w);
    const int chromaHeight = -((-static_cast<int>(info.height)) >> descriptor->log2_chroma_h);
    std::array<std::uint8_t*, 4> data{};
    std::array<int, 4> strides{};
    for (std::size_t p = 0; p < std::min<std::size_t>(frame.GetPlaneCount(), 4); ++p) {
        const Proc::Details::PlaneTemplate<1> plane = frame.GetPlane(p);
        data[p] = const_cast<std::uint8_t*>(plane.data);
        strides[p] = static_cast<int>(plane.stride);
    }
    // Luma and colour weights of the matrix; BT.2020's where it is none of the common ones.
    double kr = 0.2627;
    double kb = 0.0593;
    if (request.matrix == Conf::Matrix::BT709) {
        kr = 0.2126;
        kb = 0.0722;
    } else if (request.matrix == Conf::Matrix::SMPTE170M || request.matrix == Conf::Matrix::BT470BG) {
        kr = 0.299;
        kb = 0.114;
    }
    const double kg = 1.0 - kr - kb;
    const double levels = std::ldexp(1.0, depth - 8);
    const double lumaBlack = request.fullRange ? 0.0 : 16.0 * levels;
    const double lumaRange = request.fullRange ? std::ldexp(1.0, depth) - 1.0 : 219.0 * levels;
    const double chromaZero = std::ldexp(1.0, depth - 1);
    const double chromaRange = request.fullRange ? std::ldexp(1.0, depth) - 1.0 : 224.0 * levels;

    constexpr int kBins = 1024;
    std::array<std::uint32_t, kBins> histogram{};
    std::vector<std::uint16_t> y(static_cast<std::size_t>(info.width));
    std::vector<std::uint16_t> u(static_cast<std::size_t>(chromaWidth));
    std::vector<std::uint16_t> v(static_cast<std::size_t>(chromaWidth));
    // About 256 rows and 512 columns of chroma samples: a few hundred thousand pixels at most.
    const int rowStep = std::max(1, chromaHeight / 256);
    const int columnStep = std::max(1, chromaWidth / 512);
    std::uint64_t counted = 0;
    for (int row = 0; row < chromaHeight; row += rowStep) {
        const int lumaRow = std::min(row << descriptor->log2_chroma_h, static_cast<int>(info.height) - 1);
        av_read_image_line2(y.data(), const_cast<const std::uint8_t**>(data.data()), strides.data(), descriptor, 0,
                            lumaRow, 0, static_cast<int>(info.width), 0, 2);
        av_read_image_line2(u.data(), const_cast<const std::uint8_t**>(data.data()), strides.data(), descriptor, 0, row,
                            1, chromaWidth, 0, 2);
        av_read_image_line2(v.data(), const_cast<const std::uint8_t**>(data.data()), strides.data(), descriptor, 0, row,
                            2, chromaWidth, 0, 2);
        for (int x = 0; x < chromaWidth; x += columnStep) {
            const int lumaX = std::min(x << descriptor->log2_chroma_w, static_cast<int>(info.width) - 1);
            const double luma = (y[static_cast<std::size_t>(lumaX)] - lumaBlack) / lumaRange;
            const double cb = (u[static_cast<std::size_t>(x)] - chromaZero) / chromaRange;
            const double cr = (v[static_cast<std::size_t>(x)] - chromaZero) / chromaRange;
            const double red = luma + 2 * (1 - kr) * cr;
            const double blue = luma + 2 * (1 - kb) * cb;
            const double green = (luma - kr * red - kb * blue) / kg;
            const double largest = std::clamp(std::max(red, std::max(green, blue)), 0.0, 1.0);
            ++histogram[static_cast<std::size_t>(std::lround(largest * (kBins - 1)))];
            ++counted;
        }
    }
    if (counted == 0) {
        return std::nullopt;
    }
    // The 99.9th percentile: a few bright specks do not set the peak, a patch of light does.
    const std::uint64_t above = counted / 1000;
    std::uint64_t seen = 0;
    int bin = kBins - 1;
    for (; bin > 0; --bin) {
        seen += histogram[static_cast<std::size_t>(bin)];
        if (seen > above) {
            break;
        }
    }
    return Detail::LuminanceOfPq(static_cast<double>(bin) / (kBins - 1));
}

// The peak tone mapping compresses from: the caller's; else HDR10+'s peak of the scene; else, for
// PQ, a plausible MaxCLL, else the mastering display's; else the frame's own, measured (where
// choice.detect), smoothed over a stream's frames; else 1000 cd/m². HLG's OOTF puts its peak at a
// nominal 1000 cd/m².
double HdrPeak(const Proc::IDataVideo& frame, const Detail::ZimgRequest& request, const DisplayOptions& options,
               const std::optional<FrameFacts>& facts, const Detail::DynamicHdr& dynamic, Detail::PeakChoice choice)
{
    double peak = 1000.0;
    if (options.hdrPeak) {
        peak = *options.hdrPeak;
    } else if (request.transfer == Conf::Transfer::PQ) {
        const HdrMetadata none;
        const HdrMetadata& hdr = facts ? facts->hdr : none;
        if (dynamic.scenePeak && *dynamic.scenePeak > 0) {
            peak = *dynamic.scenePeak;
        } else if (Plausible(hdr.maxContentLight)) {
            peak = *hdr.maxContentLight;
        } else if (Plausible(hdr.masteringMaxLuminance)) {
            peak = *hdr.masteringMaxLuminance;
        } else if (choice.detect) {
            if (const std::optional<double> measured = MeasuredPeak(frame, request)) {
                // Never below reference white, where the curve does nothing.
                const double found = std::max(*measured, Detail::kReferenceWhite);
                peak = choice.smoother != nullptr ? choice.smoother->Next(found) : found;
            }
        } else if (hdr.maxContentLight && *hdr.maxContentLight > 0) {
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
    const FramePtr decoded = Proc::Convert(
        MakeRefCounted<RetaggedFrame>(frame, Conf::ColorSpace{kSrgb.primaries, kSrgb.transfer, matrix}, format),
        {PIX_FMT_BGR0, PIX_FMT_BGRA});
    return Retagged(decoded, kSrgb, decoded->GetPixelFormat());
}

} // namespace

std::optional<std::int32_t> Detail::SettledYuvMatrix(const Proc::IDataVideo& frame, std::optional<std::int32_t> matrix,
                                                     bool tell)
{
    if (KindOf(frame.GetPixelFormat()) != Kind::Yuv) {
        return std::nullopt;
    }
    Notes notes;
    return SettledMatrix(matrix.value_or(frame.GetColorSpace().matrix), frame.GetFrameInfo(), tell ? &notes : nullptr);
}

namespace {

// The request's tags made ones zimg decodes: what the tags cannot mean as they stand is settled as
// players settle it, and the sink told. Primaries, transfer and matrix as tagged (or overridden).
void SettleTags(Detail::ZimgRequest& request, Kind kind, const Conf::FrameInfo& info, Notes& notes)
{
    const bool yuv = kind == Kind::Yuv;
    if (yuv && request.matrix == Conf::Matrix::ICtCp) {
        // BT.2100 defines ICtCp on BT.2020's primaries with PQ or HLG, the only ones zimg decodes
        // it with.
        if (request.primaries != Conf::Primaries::BT2020 && request.primaries != Conf::Primaries::Unspecified) {
            notes.Tell("ICtCp (matrix 14) with colour primaries " + Code(request.primaries) +
                       ": decoded with BT.2020's, the primaries ICtCp is defined with");
        }
        request.primaries = Conf::Primaries::BT2020;
        if (request.transfer != Conf::Transfer::PQ && request.transfer != Conf::Transfer::HLG) {
            notes.Tell("ICtCp (matrix 14) with transfer " + Code(request.transfer) +
                       ": read as PQ, as ICtCp is defined with PQ or HLG only");
            request.transfer = Conf::Transfer::PQ;
        }
    }
    if (IsReservedTransfer(request.transfer)) {
        notes.Tell("transfer " + Code(request.transfer) + " is a reserved code: read as BT.709");
        request.transfer = Conf::Transfer::BT709;
    }
    if (IsReservedPrimaries(request.primaries)) {
        notes.Tell("colour primaries " + Code(request.primaries) + " are a reserved code: shown as BT.709's");
        request.primaries = Conf::Primaries::BT709;
    } else if (request.primaries == Conf::Primaries::Unspecified) {
        request.primaries = Conf::Primaries::BT709;
    }
    if (request.transfer == Conf::Transfer::HLG && request.primaries == Conf::Primaries::SMPTE428) {
        // HLG's OOTF weighs red, green and blue by the luminance of each primary, which XYZ's X and
        // Z have none of: zimg computes none.
        notes.Tell("HLG (transfer 18) in XYZ primaries (10): shown in BT.2020's, HLG's own");
        request.primaries = Conf::Primaries::BT2020;
    }
    const bool derived =
        request.matrix == Conf::Matrix::ChromaDerivedNCL || request.matrix == Conf::Matrix::ChromaDerivedCL;
    if (yuv && derived && request.primaries == Conf::Primaries::SMPTE428) {
        // zimg derives no matrix from XYZ's primaries, which give red and blue no luminance.
        notes.Tell("matrix " + Code(request.matrix) + " derived from XYZ primaries (10): shown as " +
                   SizeDefaultText(info));
        request.matrix = SizeDefaultMatrix(info);
    }
    if (yuv && (request.matrix == Conf::Matrix::BT2020CL || request.matrix == Conf::Matrix::ChromaDerivedCL)) {
        // zimg decodes constant luminance with BT.709's curve alone (BT.2020's own).
        const bool bt2020 = request.matrix == Conf::Matrix::BT2020CL;
        const std::string named =
            bt2020 ? "BT.2020 constant luminance (matrix 10)" : "constant luminance from the primaries (matrix 13)";
        if (UseOfTransfer(request.transfer) != TransferUse::AsCoded) {
            notes.Tell(named + " with transfer " + Code(request.transfer) + ": decoded as non-constant luminance (" +
                       (bt2020 ? "matrix 9)" : "matrix 12)"));
            request.matrix = bt2020 ? Conf::Matrix::BT2020NCL : Conf::Matrix::ChromaDerivedNCL;
        } else if (!IsBt709Curve(request.transfer) && request.transfer != Conf::Transfer::Unspecified) {
            notes.Tell(named + " with transfer " + Code(request.transfer) + ": decoded with BT.709's curve");
        }
    }
}

// Through zimg; where zimg refuses the tags as settled (no combination SettleTags leaves should
// be), the code values are shown as SDR BT.709 video, and the sink told.
FramePtr ThroughZimg(const FramePtr& frame, const Detail::ZimgRequest& request, Notes& notes)
{
    try {
        return Detail::DisplayThroughZimg(frame, request);
    } catch (const Detail::ZimgRefusal&) {
        Detail::ZimgRequest plain;
        plain.fullRange = request.fullRange;
        plain.matrix = request.matrix == Conf::Matrix::Identity ? Conf::Matrix::Identity
                                                                : SizeDefaultMatrix(frame->GetFrameInfo());
        plain.primaries = plain.matrixPrimaries = Conf::Primaries::BT709;
        plain.transfer = Conf::Transfer::SRGB;
        plain.light = Detail::Light::AsCoded;
        notes.Tell("colour primaries " + Code(request.primaries) + ", transfer " + Code(request.transfer) +
                   " and matrix " + Code(request.matrix) + " cannot be shown together: shown as SDR BT.709 video");
        return Detail::DisplayThroughZimg(frame, plain);
    }
}

// Dolby Vision's RPU applied where it says what the picture is: always for profile 5 (coded in
// IPT-PQ-c2, green and purple as YUV), for 8.1 and 8.4 where its curves change the base layer
// (libplacebo applies it there too); otherwise null, for the base layer as it is, with the sink
// told where a layer is left out.
FramePtr ShownByRpu(const FramePtr& frame, const Detail::DoviRpu& rpu, const DisplayOptions& options, Notes& notes)
{
    const int profile = Detail::DoviProfileOf(rpu.header);
    if (profile == 7 || profile == 4) {
        notes.Tell("Dolby Vision profile " + Code(profile) +
                   ": shown from its base layer, without its enhancement layer");
        return nullptr;
    }
    if (profile != 5 && profile != 8) {
        notes.Tell("Dolby Vision metadata of no profile the tool knows: shown from its base layer");
        return nullptr;
    }
    if (profile == 8 && !Detail::DoviReshapes(rpu)) {
        return nullptr;
    }
    Detail::ZimgRequest request;
    request.light = Detail::Light::ToneMapped;
    request.transfer = Conf::Transfer::PQ;
    request.primaries = Conf::Primaries::BT2020;
    request.fullRange = true;
    const std::optional<double> sourcePeak = Detail::DoviSourcePeak(rpu);
    request.peak = std::min(options.hdrPeak.value_or(sourcePeak.value_or(1000.0)), 10000.0);
    std::array<double, 9> toBt709{};
    const std::array<float, 9>& mapping = Detail::Bt2020ToBt709();
    std::copy(mapping.begin(), mapping.end(), toBt709.begin());
    request.dovi = std::make_shared<const Detail::DoviMapping>(rpu, toBt709);
    return Detail::DisplayThroughZimg(frame, request);
}

} // namespace

double Detail::PeakSmoother::Next(double measured)
{
    const double pq = Detail::PqSignalOf(measured);
    // A jump of a tenth of PQ's range is a new scene: its own peak at once, not a slow slide.
    constexpr double kSceneChange = 0.1;
    constexpr double kWeight = 1.0 / 8.0;
    if (!m_pq || std::abs(pq - *m_pq) > kSceneChange) {
        m_pq = pq;
    } else {
        *m_pq += (pq - *m_pq) * kWeight;
    }
    return Detail::LuminanceOfPq(*m_pq);
}

FramePtr ForDisplay(const FramePtr& frame, const DisplayOptions& options)
{
    return Detail::ForDisplayWith(frame, options, {}, HdrRoad::Table);
}

FramePtr ForDisplay(const FramePtr& frame, const DisplayOptions& options, HdrRoad road)
{
    return Detail::ForDisplayWith(frame, options, {}, road);
}

FramePtr ForDisplay(const FramePtr& frame, const DisplayOptions& options, const ToneOptions& tone)
{
    return Detail::ForDisplayWith(frame, options, {tone.detectPeak, nullptr}, HdrRoad::Table);
}

FramePtr Detail::ForDisplayWith(const FramePtr& frame, const DisplayOptions& options, PeakChoice choice, HdrRoad road)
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
    const Detail::DynamicHdr dynamic = Detail::DynamicHdrOf(*frame);
    Notes notes;
    if (dynamic.dovi && kind == Kind::Yuv) {
        if (FramePtr shown = ShownByRpu(frame, *dynamic.dovi, options, notes)) {
            return shown;
        }
    }

    Detail::ZimgRequest request;
    request.primaries = options.primaries.value_or(tags.primaries);
    request.transfer = options.transfer.value_or(tags.transfer);
    request.matrix = kind == Kind::Yuv
                         ? SettledMatrix(options.matrix.value_or(tags.matrix), frame->GetFrameInfo(), &notes)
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
    SettleTags(request, kind, frame->GetFrameInfo(), notes);
    // Chromaticity-derived matrices are derived from the primaries as tagged, even where those
    // are shown as sRGB's.
    request.matrixPrimaries = request.primaries;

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
        request.peak = HdrPeak(*frame, request, options, facts, dynamic, choice);
        // The table's road (HdrLut.cpp) for the frames it reads; zimg's for the rest, and where
        // zimg refuses to build the table, so that the exact road shows what it shows instead.
        if (road == HdrRoad::Table && Detail::HdrLutTakes(*frame, request)) {
            try {
                return Detail::DisplayThroughHdrLut(frame, request);
            } catch (const Detail::ZimgRefusal&) {
            }
        }
        return ThroughZimg(frame, request, notes);
    }
    if (transferUse == TransferUse::Decoded || !srgbPrimaries) {
        request.light = Detail::Light::Mapped;
        return ThroughZimg(frame, request, notes);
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
        return ThroughZimg(frame, request, notes);
    case Kind::Yuv:
        break;
    }
    const PixFmt twin = RangeTwin(format, request.fullRange);
    if (twin == PIX_FMT_NONE) {
        return ThroughZimg(frame, request, notes);
    }
    switch (request.matrix) {
    case Conf::Matrix::BT709:
        return Retagged(frame, kSrgb, twin);
    case Conf::Matrix::BT470BG:
    case Conf::Matrix::SMPTE170M:
    case Conf::Matrix::BT2020NCL:
        return DecodeWithConverter(frame, request.matrix, twin);
    default:
        return ThroughZimg(frame, request, notes);
    }
}

} // namespace Av
} // namespace Ostrind
