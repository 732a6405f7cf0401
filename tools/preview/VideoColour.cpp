/*
 * Settles a video's colour tags into a matrix, a range and a gamut, and uses them to turn decoded
 * frames into RGB tagged sRGB. ColourFromTags refuses what cannot be shown and fills a
 * VideoColour. SrgbDecoder::Decode then wraps each YUV frame in tags that tell the framework's
 * converter how to read it, going through swscale first when full range cannot be expressed by a
 * format. Gamut is not handled there: IntoSrgbGamut maps it afterwards, on the finished image. The
 * matrix and range must be right before the converter runs, because its RGB output no longer
 * carries them.
 */
#include "VideoColour.h"

#include "ToolError.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <QPointF>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace MediaUtilPreview {
namespace {

using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;

// Primaries, transfer and matrix, in that order. Decode puts this on its results and also borrows
// the first two for the converter's input.
constexpr Ostrind::Conf::ColorSpace kSrgb{1, 13, 1};

// Another frame's planes under other tags: the converter takes the matrix from the colour space
// and the range from the format (the J formats are full range), so retagging a frame tells it how
// to decode without touching a pixel. Holds an owner of the frame it shows.
class RetaggedFrame final : public Ostrind::RefCounted<Ostrind::Proc::IDataVideo> {
public:
    RetaggedFrame(FramePtr inner, const Ostrind::Conf::ColorSpace& colorSpace, Ostrind::PixFmt format)
        : m_inner(std::move(inner)), m_colorSpace(colorSpace), m_format(format)
    {
    }

    const Ostrind::Conf::FrameInfo& GetFrameInfo() const override { return m_inner->GetFrameInfo(); }
    Ostrind::PixFmt GetPixelFormat() const override { return m_format; }
    const Ostrind::Conf::ColorSpace& GetColorSpace() const override { return m_colorSpace; }
    // Planes are the inner frame's own, so writing through this wrapper changes the original
    // frame's pixels.
    Ostrind::Proc::Details::PlaneTemplate<0> GetPlane(std::size_t index) override { return m_inner->GetPlane(index); }
    Ostrind::Proc::Details::PlaneTemplate<1> GetPlane(std::size_t index) const override
    {
        // The handle points to a non-const frame, which would select the writable overload; the
        // cast selects the read-only one.
        return static_cast<const Ostrind::Proc::IDataVideo&>(*m_inner).GetPlane(index);
    }
    boost::intrusive_ptr<Ostrind::IRefCountable> GetPlaneBuffer(std::size_t index) const override
    {
        return m_inner->GetPlaneBuffer(index);
    }
    std::size_t GetPlaneCount() const override { return m_inner->GetPlaneCount(); }

private:
    const FramePtr m_inner;
    const Ostrind::Conf::ColorSpace m_colorSpace;
    const Ostrind::PixFmt m_format;
};

// The full-range twin of a limited-range YUV format, PIX_FMT_NONE when there is none.
Ostrind::PixFmt FullRangeTwin(Ostrind::PixFmt format)
{
    // J formats map to themselves, so a frame already in a full-range format takes the cheap
    // retagging path too.
    switch (format) {
    case Ostrind::PIX_FMT_YUV420P:
    case Ostrind::PIX_FMT_YUVJ420P:
        return Ostrind::PIX_FMT_YUVJ420P;
    case Ostrind::PIX_FMT_YUV422P:
    case Ostrind::PIX_FMT_YUVJ422P:
        return Ostrind::PIX_FMT_YUVJ422P;
    case Ostrind::PIX_FMT_YUV444P:
    case Ostrind::PIX_FMT_YUVJ444P:
        return Ostrind::PIX_FMT_YUVJ444P;
    case Ostrind::PIX_FMT_YUV440P:
    case Ostrind::PIX_FMT_YUVJ440P:
        return Ostrind::PIX_FMT_YUVJ440P;
    case Ostrind::PIX_FMT_YUV411P:
    case Ostrind::PIX_FMT_YUVJ411P:
        return Ostrind::PIX_FMT_YUVJ411P;
    default:
        // Makes Decode fall back to ToFullRange444.
        return Ostrind::PIX_FMT_NONE;
    }
}

// The limited-range format of the same layout (a J format read as limited).
Ostrind::PixFmt LimitedRangeTwin(Ostrind::PixFmt format)
{
    switch (format) {
    case Ostrind::PIX_FMT_YUVJ420P:
        return Ostrind::PIX_FMT_YUV420P;
    case Ostrind::PIX_FMT_YUVJ422P:
        return Ostrind::PIX_FMT_YUV422P;
    case Ostrind::PIX_FMT_YUVJ444P:
        return Ostrind::PIX_FMT_YUV444P;
    case Ostrind::PIX_FMT_YUVJ440P:
        return Ostrind::PIX_FMT_YUV440P;
    case Ostrind::PIX_FMT_YUVJ411P:
        return Ostrind::PIX_FMT_YUV411P;
    default:
        // Other formats, such as NV12, have no J form to undo and pass unchanged.
        return format;
    }
}

struct SwsContextDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// A full-range frame in a format that has no full-range twin (NV12, 10-bit YUV, ...) becomes
// full-range 4:4:4 8-bit YUV of the same matrix, which the converter then decodes as full range.
FramePtr ToFullRange444(const Ostrind::Proc::IDataVideo& frame, const Ostrind::Conf::ColorSpace& colorSpace)
{
    const Ostrind::Conf::FrameInfo& info = frame.GetFrameInfo();
    // The cast relies on the framework's format numbers being those of libavutil; IsYuv relies on
    // the same.
    const auto source = static_cast<AVPixelFormat>(frame.GetPixelFormat());
    const int width = static_cast<int>(info.width);
    const int height = static_cast<int>(info.height);
    // Width and height are equal on both sides, so only subsampled chroma is enlarged, and
    // SWS_POINT takes the nearest sample for it instead of filtering.
    const std::unique_ptr<SwsContext, SwsContextDeleter> context(
        sws_getContext(width, height, source, width, height, AV_PIX_FMT_YUV444P, SWS_POINT, nullptr, nullptr, nullptr));
    if (!context) {
        throw std::runtime_error(std::string("cannot take full-range ") + av_get_pix_fmt_name(source) + " frames");
    }
    // Same matrix both sides: only the sampling and the bit depth change.
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    // The two 1s after the coefficients mark source and target as full range, so levels are not
    // squeezed or stretched. 0 and the two 1 << 16 values are neutral brightness, contrast and
    // saturation, the latter two being 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(context.get(), coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    // swscale writes YUV444P, which has the same plane layout; the J format on the target is what
    // makes the converter read it as full range.
    const FramePtr target = Ostrind::Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
        colorSpace, Ostrind::PIX_FMT_YUVJ444P, info);
    const uint8_t* sourcePlanes[4] = {};
    int sourceStrides[4] = {};
    // Plane counts differ by source, two for NV12 for example; entries that are not filled stay
    // null with stride 0.
    for (std::size_t i = 0; i < frame.GetPlaneCount() && i < 4; ++i) {
        const Ostrind::Proc::Details::PlaneTemplate<1> plane = frame.GetPlane(i);
        sourcePlanes[i] = plane.data;
        sourceStrides[i] = static_cast<int>(plane.stride);
    }
    uint8_t* targetPlanes[4] = {};
    int targetStrides[4] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        const Ostrind::Proc::Details::PlaneTemplate<0> plane = target->GetPlane(i);
        targetPlanes[i] = plane.data;
        targetStrides[i] = static_cast<int>(plane.stride);
    }
    sws_scale(context.get(), sourcePlanes, sourceStrides, 0, height, targetPlanes, targetStrides);
    return target;
}

QColorSpace Bt2020()
{
    // D65 and the BT.2020 primaries, with sRGB's curve: only the gamut is mapped, as players map
    // BT.2020 SDR video onto an sRGB screen.
    return QColorSpace(QPointF(0.3127, 0.3290), QPointF(0.708, 0.292), QPointF(0.170, 0.797), QPointF(0.131, 0.046),
                       QColorSpace::TransferFunction::SRgb);
}

std::string Tag(const char* what, std::int32_t code)
{
    return std::string(what) + " " + std::to_string(code);
}

} // namespace

YuvMatrix DefaultMatrixFor(std::uint32_t width, std::uint32_t height)
{
    // Both limits must hold: 1024 x 576 gives BT.601, while 1280 x 720 and an upright 720 x 1280
    // give BT.709.
    return width <= 1024 && height <= 576 ? YuvMatrix::Bt601 : YuvMatrix::Bt709;
}

VideoColour ColourFromTags(const std::string& what, std::int32_t primaries, std::int32_t transfer, std::int32_t matrix,
                           bool fullRange, std::uint32_t width, std::uint32_t height)
{
    // Checked before matrix and primaries, so an HDR stream is reported as HDR whatever its other
    // tags are. Other transfer codes are accepted and have no effect on the result.
    if (transfer == 16 || transfer == 18) {
        throw InputError(what + " is HDR video (" + (transfer == 16 ? "PQ" : "HLG") +
                         " transfer), which cannot be shown as sRGB");
    }
    VideoColour colour;
    colour.fullRange = fullRange;
    switch (matrix) {
    case 1:
        colour.matrix = YuvMatrix::Bt709;
        break;
    // Both codes stand for the same BT.601 coefficients, so they share one enum value, 6.
    case 5:
    case 6:
        colour.matrix = YuvMatrix::Bt601;
        break;
    case 9:
        colour.matrix = YuvMatrix::Bt2020;
        break;
    case 2: // unspecified
    case 3: // reserved, as unspecified
        colour.matrix = DefaultMatrixFor(width, height);
        break;
    default:
        throw InputError(what + ": YUV " + Tag("matrix", matrix) +
                         " is not supported (BT.601, BT.709 and BT.2020 non-constant are)");
    }
    // The first group leaves gamut invalid, which makes IntoSrgbGamut return the picture
    // unchanged.
    switch (primaries) {
    case 1:
    case 2:
    case 5:
    case 6:
    case 7:
        break;
    case 9:
        colour.gamut = Bt2020();
        break;
    case 12:
        colour.gamut = QColorSpace(QColorSpace::DisplayP3);
        break;
    default:
        throw InputError(what + ": colour " + Tag("primaries", primaries) +
                         " are not supported (BT.709, BT.601, BT.2020 and Display P3 are)");
    }
    return colour;
}

std::optional<YuvMatrix> ParseMatrix(const QString& name)
{
    // Case is ignored, so "BT709" is accepted as well.
    const QString lower = name.toLower();
    if (lower == QLatin1String("bt601")) {
        return YuvMatrix::Bt601;
    }
    if (lower == QLatin1String("bt709")) {
        return YuvMatrix::Bt709;
    }
    if (lower == QLatin1String("bt2020")) {
        return YuvMatrix::Bt2020;
    }
    return std::nullopt;
}

bool IsYuv(Ostrind::PixFmt format)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    // Palette formats are left out because their pixels are indices, and the component count
    // leaves out grey, with or without alpha. An unknown format has no descriptor and is not YUV.
    return descriptor != nullptr && (descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) == 0 &&
           descriptor->nb_components >= 3;
}

// One converter is made here and serves every Decode call. The settings list the two 32-bit RGB
// formats it may produce and must be in place before the first Process. m_settings is declared
// ahead of m_converter and so is built first.
SrgbDecoder::SrgbDecoder()
    : m_settings({Ostrind::PIX_FMT_BGR0, Ostrind::PIX_FMT_BGRA}, true),
      m_converter(Ostrind::Core::CoreManager::Instance().GetEffectFactory()->CreateEffect(
          Ostrind::Proc::SettingsPixelFormatConverter::CLASS_ID, Ostrind::Proc::ImplNames::DEFAULT, nullptr))
{
    m_converter->SetSettings(m_settings);
}

SrgbDecoder::~SrgbDecoder() = default;

// Picks one of three routes for YUV: limited range by retagging, full range by retagging to a J
// format, or full range through a 4:4:4 copy. colour decides the range even when the frame's own
// format says otherwise, so YUVJ420P with fullRange false is read as YUV420P.
FramePtr SrgbDecoder::Decode(const FramePtr& frame, const VideoColour& colour) const
{
    const Ostrind::PixFmt format = frame->GetPixelFormat();
    if (!IsYuv(format)) {
        // Without a matrix to apply, the pixels are shared and only the tag changes.
        return Ostrind::MakeRefCounted<RetaggedFrame>(frame, kSrgb, format);
    }
    // The enum's values are the H.273 codes themselves, so the cast yields 1, 6 or 9. Primaries
    // and transfer match the result's tag, which leaves only the matrix to vary between videos.
    const Ostrind::Conf::ColorSpace decodeWith{kSrgb.primaries, kSrgb.transfer,
                                               static_cast<std::int32_t>(colour.matrix)};
    FramePtr yuv;
    if (!colour.fullRange) {
        yuv = Ostrind::MakeRefCounted<RetaggedFrame>(frame, decodeWith, LimitedRangeTwin(format));
    } else if (const Ostrind::PixFmt twin = FullRangeTwin(format); twin != Ostrind::PIX_FMT_NONE) {
        yuv = Ostrind::MakeRefCounted<RetaggedFrame>(frame, decodeWith, twin);
    } else {
        yuv = ToFullRange444(*frame, decodeWith);
    }
    // After this call yuv holds the converted frame, so its pixel format has to be read
    // afterwards, as the next line does.
    m_converter->Process(yuv);
    return Ostrind::MakeRefCounted<RetaggedFrame>(yuv, kSrgb, yuv->GetPixelFormat());
}

QImage IntoSrgbGamut(const QImage& image, const QColorSpace& gamut)
{
    // Grey pixels need no mapping: the gamuts set in ColourFromTags share sRGB's white point and
    // curve, so equal red, green and blue stay as they are.
    if (!gamut.isValid() || image.isGrayscale()) {
        return image;
    }
    QImage mapped = image;
    // Setting the colour space only replaces the sRGB tag and leaves the pixel values alone; the
    // conversion after it changes them. Without this step the conversion would go from sRGB to
    // sRGB and do nothing. The caller's image keeps its own tag and pixels.
    mapped.setColorSpace(gamut);
    mapped.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return mapped;
}

} // namespace MediaUtilPreview
