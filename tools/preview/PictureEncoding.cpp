// SPDX-License-Identifier: MIT
#include "PictureEncoding.h"

#include "PngChunks.h"
#include "PngWriter.h"
#include "ToolError.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>

#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace MediaUtilPreview {

std::string CannotWrite(const QString& path, const QString& reason)
{
    return MediaUtilTools::CannotWrite(path.toStdString(), reason.toStdString());
}

namespace {

// The largest side a writer takes; past it, libpng and libjpeg fail with a message of their own
// on standard error and no reason for Qt to pass on.
int LargestSide(const QByteArray& format)
{
    if (format == "png") {
        return 1000000;
    }
    if (format == "jpg" || format == "jpeg") {
        return 65500;
    }
    return std::numeric_limits<int>::max();
}

} // namespace

[[noreturn]] void ThrowSystem(const QString& path, int error)
{
    MediaUtilTools::ThrowSystem(path.toStdString(), error);
}

void CheckLargest(const QString& path, const QSize& size, const QByteArray& format)
{
    const int largest = LargestSide(format);
    if (size.width() > largest || size.height() > largest) {
        throw InputError(CannotWrite(path, QStringLiteral("the picture is %1x%2 pixels, and a %3 file takes at most "
                                                          "%4 on a side")
                                               .arg(size.width())
                                               .arg(size.height())
                                               .arg(QString::fromLatin1(format).toUpper())
                                               .arg(largest)));
    }
}

// Qt's PNG writer takes a quality, 0-100, and compresses at zlib level (100 - quality) * 9 / 91.
constexpr int kPngQualityLevel1 = 85;
constexpr int kPngQualityLevel9 = 0;

QByteArray Encode(const QString& path, const QImage& image, const QByteArray& format, const EncodeSettings& settings)
{
    const bool greyPng = format == "png" && image.colorSpace().isValid() &&
                         (image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_Grayscale16);
    QImage untagged;
    if (greyPng) {
        // libpng drops, with a warning on standard error, the RGB profile Qt would attach.
        untagged = image;
        untagged.setColorSpace(QColorSpace());
    }
    QByteArray encoded;
    if (format == "png" && !settings.smallest) {
        if (std::optional<QByteArray> fast = EncodePngFast(greyPng ? untagged : image, 1)) {
            encoded = std::move(*fast);
            if (greyPng) {
                TagGreyPng(encoded, image);
            }
            return encoded;
        }
    }
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (format == "png") {
        writer.setQuality(settings.smallest ? kPngQualityLevel9 : kPngQualityLevel1);
    } else if (settings.quality >= 0) {
        writer.setQuality(settings.quality);
    }
    if (!writer.write(greyPng ? untagged : image)) {
        throw InputError(CannotWrite(path, writer.errorString()));
    }
    buffer.close();
    if (greyPng) {
        TagGreyPng(encoded, image);
    }
    return encoded;
}

// What a writer gives must come back as a picture of the same size: a picture the tool cannot
// read again is no output. Decoding it all would cost as much as encoding it, so the header is
// read back, and a PNG's chunks are checked whole; a reader that cannot tell the size without
// decoding decodes.
void CheckReadsBack(const QString& path, const QByteArray& encoded, const QByteArray& format, const QSize& size)
{
    if (format == "png") {
        // Read back by the tool itself: Qt's reader asks every image plugin first, loading them all.
        if (!PngIsWhole(encoded) || PngSize(encoded) != size) {
            throw SystemError(CannotWrite(path, "the png writer made a picture that does not read back"));
        }
        return;
    }
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 refuses pictures past 256 MiB by default; the tool takes what memory allows.
    reader.setAllocationLimit(0);
#endif
    bool good = false;
    if (reader.supportsOption(QImageIOHandler::Size)) {
        good = reader.canRead() && reader.size() == size;
    } else {
        const QImage back = reader.read();
        good = !back.isNull() && back.size() == size;
    }
    if (!good) {
        throw SystemError(
            CannotWrite(path, "the " + QString::fromLatin1(format) +
                                  " writer made a picture that does not read back: " + reader.errorString()));
    }
}

QSize FittedSize(const QSize& size, int fit)
{
    if (fit <= 0 || (size.width() <= fit && size.height() <= fit)) {
        return size;
    }
    return size.scaled(fit, fit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage Fitted(const QImage& image, int fit)
{
    const QSize size = FittedSize(image.size(), fit);
    if (size == image.size()) {
        return image;
    }
    QImage scaled = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.setColorSpace(image.colorSpace());
    return scaled;
}

} // namespace MediaUtilPreview
