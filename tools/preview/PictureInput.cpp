// SPDX-License-Identifier: MIT
#include "PictureInput.h"

#include "Messages.h"
#include "PathBytes.h"
#include "PictureOutput.h"
#include "StandardInput.h"
#include "ToolError.h"
#include "VideoSignature.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <QTransform>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace MediaUtilPreview {
namespace {

QString Describe(const QColorSpace& colorSpace)
{
    switch (colorSpace.primaries()) {
    case QColorSpace::Primaries::AdobeRgb:
        return QStringLiteral("Adobe RGB");
    case QColorSpace::Primaries::DciP3D65:
        return QStringLiteral("Display P3");
    case QColorSpace::Primaries::ProPhotoRgb:
        return QStringLiteral("ProPhoto RGB");
    case QColorSpace::Primaries::SRgb:
        if (colorSpace.transferFunction() == QColorSpace::TransferFunction::Gamma) {
            return QStringLiteral("gamma %1").arg(colorSpace.gamma(), 0, 'g', 3);
        }
        return QStringLiteral("sRGB primaries with another curve");
    default:
        return QStringLiteral("its colour profile");
    }
}

bool IsLinearSrgb(const QColorSpace& colorSpace)
{
    return colorSpace.primaries() == QColorSpace::Primaries::SRgb &&
           ((colorSpace.transferFunction() == QColorSpace::TransferFunction::Gamma &&
             std::abs(colorSpace.gamma() - 1.0f) < 1e-4f) ||
            colorSpace.transferFunction() == QColorSpace::TransferFunction::Linear);
}

std::string Name(const QString& path)
{
    return IsStandardStream(path) ? std::string("standard input") : path.toStdString();
}

std::uint32_t BigEndianAt(const QByteArray& bytes, qsizetype at)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
}

// Whether a PNG says sRGB the way many tools write it: no profile and no sRGB chunk, but a gAMA
// of 1/2.2, and either no cHRM or one with sRGB's white point and primaries. Browsers and
// ImageMagick show such a file as sRGB; the curves differ only near black, where taking it for a
// pure 2.2 gamma crushes the shadows (grey 40 becomes 35).
bool PngIsSrgbByGamma(const QByteArray& png)
{
    static const std::uint32_t kSrgbChromaticities[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    if (!png.startsWith("\x89PNG\r\n\x1a\n")) {
        return false;
    }
    bool gamma = false;
    bool chromaticities = true;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = BigEndianAt(png, at);
        const QByteArray type = png.mid(at + 4, 4);
        if (type == "IDAT" || type == "iCCP" || type == "sRGB" || png.size() - at - 12 < length) {
            break;
        }
        if (type == "gAMA" && length == 4) {
            gamma = std::abs(static_cast<int>(BigEndianAt(png, at + 8)) - 45455) <= 2;
        } else if (type == "cHRM" && length == 32) {
            chromaticities = true;
            for (int i = 0; i < 8; ++i) {
                chromaticities = chromaticities && std::abs(static_cast<int>(BigEndianAt(png, at + 8 + 4 * i)) -
                                                            static_cast<int>(kSrgbChromaticities[i])) <= 10;
            }
        }
        at += 12 + static_cast<qsizetype>(length);
    }
    return gamma && chromaticities;
}

// The turn and mirror a reader's EXIF orientation asks for, as Qt's own automatic turning does
// it, but keeping the colour space, which Qt's drops.
QImage Upright(const QImage& image, QImageIOHandler::Transformations turn)
{
    QImage upright = image;
    if (turn == QImageIOHandler::TransformationRotate270) {
        upright = upright.transformed(QTransform().rotate(270));
    } else if (turn != QImageIOHandler::TransformationNone) {
        upright = upright.mirrored(turn.testFlag(QImageIOHandler::TransformationMirror),
                                   turn.testFlag(QImageIOHandler::TransformationFlip));
        if (turn.testFlag(QImageIOHandler::TransformationRotate90)) {
            upright = upright.transformed(QTransform().rotate(90));
        }
    }
    upright.setColorSpace(image.colorSpace());
    return upright;
}

} // namespace

bool CanHold(const QSize& size, QImage::Format format)
{
    return !QImage(size, format == QImage::Format_Invalid ? QImage::Format_ARGB32 : format).isNull();
}

bool LooksLikePicture(const QString& path)
{
    auto video = [](const QByteArray& start) {
        return PlainlyVideo(reinterpret_cast<const unsigned char*>(start.constData()),
                            static_cast<std::size_t>(start.size()));
    };
    if (IsStreamedInput(path)) {
        // Told by its first bytes, which a video from the same pipe then reads on from.
        QByteArray start = StreamStart(path);
        if (video(start)) {
            return false;
        }
        QBuffer buffer(&start);
        buffer.open(QIODevice::ReadOnly);
        return QImageReader(&buffer).canRead();
    }
    // A video is told before Qt's readers are asked: asking loads all their plugins.
    QFile file;
    const bool opened = OpenForReading(file, path);
    if (opened && video(file.peek(static_cast<qint64>(kVideoSignatureBytes)))) {
        return false;
    }
    if (QImageReader::supportedImageFormats().contains(QFileInfo(path).suffix().toLower().toLatin1())) {
        return true;
    }
    return opened && QImageReader(&file).canRead();
}

Picture ReadPicture(const QString& path, std::uint64_t maxPixels)
{
    // Read once from one open file: a pipe cannot be read again, and format detection peeks.
    QByteArray bytes;
    if (IsStreamedInput(path)) {
        bytes = ReadAllStream(path);
    } else {
        QFile input;
        if (!OpenForReading(input, path)) {
            ThrowCannotOpen("cannot read picture " + Name(path) + ": " + std::strerror(errno));
        }
        bytes = input.readAll();
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // By content: a reader forced by the suffix onto something else has libpng or libjpeg print
    // their own lines.
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // The tool's own limit below takes the place of Qt 6's.
    reader.setAllocationLimit(0);
#endif
    TakeLibraryMessages();
    std::optional<CapturedStandardError> captured(std::in_place);
    const QSize size = reader.size();
    if (size.isValid() && std::uint64_t(size.width()) * std::uint64_t(size.height()) > maxPixels) {
        throw InputError("picture " + Name(path) + " is " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()) + " pixels, more than the " + std::to_string(maxPixels) +
                         " the tool reads (--max-pixels raises the limit)");
    }
    Picture picture;
    picture.image = reader.read();
    captured.reset();
    const QStringList said = TakeLibraryMessages();
    if (picture.image.isNull()) {
        // Qt's readers say only that they could not read the data when the picture's memory
        // could not be had: a picture of that size that cannot be made tells the two apart. A
        // size with no pixels (a reader's guess at bytes it does not know) needs no memory.
        if (!size.isEmpty() && !CanHold(size, reader.imageFormat())) {
            throw SystemError("out of memory: picture " + Name(path) + " is " + std::to_string(size.width()) + "x" +
                              std::to_string(size.height()) + " pixels");
        }
        throw InputError("cannot read picture " + Name(path) + ": " + reader.errorString().toStdString());
    }
    if (!said.isEmpty()) {
        Warn(Name(path) + " is damaged or odd: " + said.first().toStdString() +
             (said.size() > 1 ? " (and " + std::to_string(said.size() - 1) + " more; --verbose shows them)" : ""));
    }
    picture.image = Upright(picture.image, reader.transformation());
    const QColorSpace colorSpace = picture.image.colorSpace();
    if (colorSpace.isValid() && PngIsSrgbByGamma(bytes)) {
        picture.image.setColorSpace(QColorSpace(QColorSpace::SRgb));
        return picture;
    }
    if (!colorSpace.isValid() || colorSpace == QColorSpace(QColorSpace::SRgb) ||
        colorSpace == QColorSpace(QColorSpace::SRgbLinear)) {
        return picture;
    }
    if (IsLinearSrgb(colorSpace)) {
        // A PNG gamma of 1 is linear sRGB by another name.
        picture.image.setColorSpace(QColorSpace(QColorSpace::SRgbLinear));
        return picture;
    }
    const QString from = Describe(colorSpace);
    // Qt converts the colour space of RGB pictures; a grey one goes through RGB and back.
    const bool grey =
        picture.image.format() == QImage::Format_Grayscale8 || picture.image.format() == QImage::Format_Grayscale16;
    QImage converted = grey ? picture.image.convertToFormat(QImage::Format_RGB32) : picture.image;
    converted.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    if (grey) {
        converted = converted.convertToFormat(QImage::Format_Grayscale8);
    }
    if (converted.colorSpace() != QColorSpace(QColorSpace::SRgb)) {
        throw InputError("cannot convert picture " + Name(path) + " from " + from.toStdString() + " to sRGB");
    }
    picture.image = converted;
    picture.note =
        QString::fromStdString(Name(path)) + QStringLiteral(": converted from ") + from + QStringLiteral(" to sRGB");
    return picture;
}

} // namespace MediaUtilPreview
