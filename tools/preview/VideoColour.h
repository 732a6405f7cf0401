#pragma once

// How video colour becomes what MediaUtil shows. The library shows only frames tagged sRGB or
// linear sRGB; video carries YUV in its own matrix and range. The tool decodes YUV with the
// frame's real matrix and range (the framework's converter) and hands the library RGB tagged
// sRGB, as common players show SDR video; wider primaries are mapped into sRGB's gamut.

#include <Ostrind/Framework.h>

#include <QColorSpace>
#include <QImage>
#include <QString>
#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace MediaUtilPreview {

// H.273 matrix coefficients the tool decodes: BT.709, BT.601 (the two codes 5 and 6) and BT.2020
// non-constant luminance.
enum class YuvMatrix : std::int32_t { Bt709 = 1, Bt601 = 6, Bt2020 = 9 };

// The colour of a frame as its source tags it, unspecified values already settled.
struct VideoColour {
    YuvMatrix matrix = YuvMatrix::Bt709;
    bool fullRange = false;
    // The primaries to map into sRGB's gamut; invalid when they are sRGB's own (BT.709, and the SD
    // primaries that players show unchanged).
    QColorSpace gamut;
};

// The matrix players assume for untagged video: BT.601 up to SD sizes, BT.709 above.
YuvMatrix DefaultMatrixFor(std::uint32_t width, std::uint32_t height);

// Settles H.273 tags (0 or 2 for unspecified) of a width x height stream named `what` into the
// colour the tool shows. Throws InputError, naming what and the tag, for HDR transfers (PQ, HLG)
// and for matrices or primaries the tool cannot show.
VideoColour ColourFromTags(const std::string& what, std::int32_t primaries, std::int32_t transfer, std::int32_t matrix,
                           bool fullRange, std::uint32_t width, std::uint32_t height);

// Parses --matrix bt601|bt709|bt2020; std::nullopt for another word.
std::optional<YuvMatrix> ParseMatrix(const QString& name);

// Whether the framework's format is YUV (decoded through a matrix), as opposed to RGB or grey.
bool IsYuv(Ostrind::PixFmt format);

// Turns a decoded frame into one the library shows: YUV decoded with colour's matrix and range into
// RGB tagged sRGB (1, 13, 1); RGB and grey frames only tagged sRGB. The frame's own colour tags
// are ignored. The result may share the frame's memory.
class SrgbDecoder {
public:
    SrgbDecoder();
    ~SrgbDecoder();
    SrgbDecoder(const SrgbDecoder&) = delete;
    SrgbDecoder& operator=(const SrgbDecoder&) = delete;

    boost::intrusive_ptr<Ostrind::Proc::IDataVideo> Decode(const boost::intrusive_ptr<Ostrind::Proc::IDataVideo>& frame,
                                                           const VideoColour& colour) const;

private:
    const Ostrind::Proc::SettingsPixelFormatConverter m_settings;
    boost::intrusive_ptr<Ostrind::IEffect> m_converter;
};

// image (as the library made it, tagged sRGB) with its pixels taken as being in gamut's primaries
// and mapped into sRGB's; image itself when gamut is invalid.
QImage IntoSrgbGamut(const QImage& image, const QColorSpace& gamut);

} // namespace MediaUtilPreview
