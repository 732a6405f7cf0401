// SPDX-License-Identifier: MIT
#include "PictureInput.h"

#include "PictureOutput.h"
#include "StandardInput.h"
#include "ToolError.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <cmath>
#include <cstdio>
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

} // namespace

bool LooksLikePicture(const QString& path)
{
    if (IsStandardStream(path)) {
        // Told by its first bytes, which a video on standard input then reads on from.
        QByteArray start = StandardInputStart();
        QBuffer buffer(&start);
        buffer.open(QIODevice::ReadOnly);
        return QImageReader(&buffer).canRead();
    }
    if (QImageReader::supportedImageFormats().contains(QFileInfo(path).suffix().toLower().toLatin1())) {
        return true;
    }
    return QImageReader(path).canRead();
}

Picture ReadPicture(const QString& path)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QImageReader reader;
    if (IsStandardStream(path)) {
        // Format detection peeks and rewinds, which a pipe cannot.
        bytes = ReadAllStandardInput();
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
    } else {
        reader.setFileName(path);
    }
    reader.setAutoTransform(true);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 refuses pictures past 256 MiB by default; the tool takes what memory allows.
    reader.setAllocationLimit(0);
#endif
    Picture picture;
    picture.image = reader.read();
    if (picture.image.isNull()) {
        throw InputError("cannot read picture " + Name(path) + ": " + reader.errorString().toStdString());
    }
    const QColorSpace colorSpace = picture.image.colorSpace();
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
