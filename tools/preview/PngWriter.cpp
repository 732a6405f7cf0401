// SPDX-License-Identifier: MIT
#include "PngWriter.h"

#include "PngEncode.h"

#include <QColorSpace>

namespace MediaUtilPreview {
namespace {

// Encodes a QImage as PNG bytes straight from its own pixel memory, without converting it first.
// The image format is mapped to a channel order, and one without a match gives nullopt before
// anything is encoded. Rows, tags and a sink over a local byte array then go to EncodePng; when
// that fails the array is dropped, so a half-written stream is not returned.
std::optional<MediaUtilTools::PngPixels> PixelsOf(QImage::Format format)
{
    using MediaUtilTools::PngPixels;
    switch (format) {
    case QImage::Format_Grayscale8:
        return PngPixels::Grey;
    case QImage::Format_RGB888:
        return PngPixels::Rgb;
    case QImage::Format_RGBX8888:
        return PngPixels::Rgbx;
    case QImage::Format_RGBA8888:
        return PngPixels::Rgba;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // 0xAARRGGBB words are B, G, R, A in memory.
    case QImage::Format_RGB32:
        return PngPixels::Bgrx;
    case QImage::Format_ARGB32:
        return PngPixels::Bgra;
#endif
    // Premultiplied formats end here too: PNG stores straight alpha, so their bytes cannot go out
    // unchanged.
    default:
        return std::nullopt;
    }
}

// Keeps a reference: the array must outlive the sink.
class ByteArraySink final : public MediaUtilTools::PngSink {
public:
    explicit ByteArraySink(QByteArray& out) : m_out(out) {}
    void Append(const unsigned char* data, std::size_t size) override
    {
        m_out.append(reinterpret_cast<const char*>(data), static_cast<int>(size));
    }

private:
    QByteArray& m_out;
};

} // namespace

std::optional<QByteArray> EncodePngFast(const QImage& image, int level)
{
    const std::optional<MediaUtilTools::PngPixels> pixels = PixelsOf(image.format());
    if (!pixels || image.isNull()) {
        return std::nullopt;
    }
    MediaUtilTools::PngRows rows;
    rows.data = image.constBits();
    // Qt may pad rows: 5 RGB888 pixels take 15 bytes, usually in a 16-byte line.
    rows.stride = image.bytesPerLine();
    rows.width = static_cast<std::uint32_t>(image.width());
    rows.height = static_cast<std::uint32_t>(image.height());
    rows.pixels = *pixels;
    MediaUtilTools::PngTags tags;
    if (*pixels != MediaUtilTools::PngPixels::Grey && image.colorSpace().isValid()) {
        const QByteArray profile = image.colorSpace().iccProfile();
        tags.iccProfile.assign(profile.constData(), static_cast<std::size_t>(profile.size()));
    }
    if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0) {
        tags.dotsPerMeterX = static_cast<std::uint32_t>(image.dotsPerMeterX());
        tags.dotsPerMeterY = static_cast<std::uint32_t>(image.dotsPerMeterY());
    }
    QByteArray out;
    ByteArraySink sink(out);
    if (!MediaUtilTools::EncodePng(rows, level, tags, sink)) {
        return std::nullopt;
    }
    return out;
}

} // namespace MediaUtilPreview
