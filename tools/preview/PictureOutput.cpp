#include "PictureOutput.h"

#include "ToolError.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFileInfo>
#include <QImageWriter>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <zlib.h>

namespace MediaUtilPreview {
namespace {

// The mode a newly created file gets (0666 less the umask), since a temporary file starts as 0600.
QFileDevice::Permissions NewFilePermissions()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = 0666 & ~mask;
    QFileDevice::Permissions permissions;
    const struct {
        mode_t bit;
        QFileDevice::Permission permission;
    } kBits[] = {
        {S_IRUSR, QFileDevice::ReadOwner},  {S_IWUSR, QFileDevice::WriteOwner}, {S_IRGRP, QFileDevice::ReadGroup},
        {S_IWGRP, QFileDevice::WriteGroup}, {S_IROTH, QFileDevice::ReadOther},  {S_IWOTH, QFileDevice::WriteOther},
    };
    for (const auto& bit : kBits) {
        if ((mode & bit.bit) != 0) {
            permissions |= bit.permission;
        }
    }
    // Qt's owner and user bits mean the same for files the tool owns.
    if (permissions.testFlag(QFileDevice::ReadOwner)) {
        permissions |= QFileDevice::ReadUser;
    }
    if (permissions.testFlag(QFileDevice::WriteOwner)) {
        permissions |= QFileDevice::WriteUser;
    }
    return permissions;
}

QByteArray BigEndian32(std::uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    return QByteArray(bytes, 4);
}

QByteArray PngChunk(const char* type, const QByteArray& data)
{
    QByteArray body = QByteArray(type, 4) + data;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.constData()), static_cast<uInt>(body.size())));
    return BigEndian32(static_cast<std::uint32_t>(data.size())) + body + BigEndian32(crc);
}

// Whether the PNG stream holds a chunk of that type, walking the chunks from the signature on.
bool HasPngChunk(const QByteArray& png, const char* type)
{
    qsizetype at = 8;
    while (at + 8 <= png.size()) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(png.constData() + at);
        const std::uint32_t length = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                     (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
        if (png.mid(at + 4, 4) == type) {
            return true;
        }
        at += 12 + static_cast<qsizetype>(length);
    }
    return false;
}

// Qt's PNG writer tags a picture with an ICC profile, which PNG forbids for an RGB profile on a
// grey picture, so grey pictures come out untagged. PNG's own chunks say it instead: sRGB for
// sRGB, a gamma of 1 for linear sRGB (the closest PNG comes without a grey profile).
void TagGreyPng(QByteArray& png, const QImage& image)
{
    constexpr int kAfterHeader = 8 + 4 + 4 + 13 + 4;
    const QColorSpace colorSpace = image.colorSpace();
    if (!image.isGrayscale() || !colorSpace.isValid() || png.size() < kAfterHeader || png.mid(12, 4) != "IHDR" ||
        HasPngChunk(png, "iCCP") || HasPngChunk(png, "sRGB")) {
        return;
    }
    if (colorSpace == QColorSpace(QColorSpace::SRgb)) {
        png.insert(kAfterHeader, PngChunk("sRGB", QByteArray(1, '\0')));
    } else if (colorSpace.transferFunction() == QColorSpace::TransferFunction::Linear) {
        png.insert(kAfterHeader, PngChunk("gAMA", BigEndian32(100000)));
    }
}

std::string CannotWrite(const QString& path, const QString& reason)
{
    return "cannot write " + path.toStdString() + ": " + reason.toStdString();
}

} // namespace

QByteArray PendingOutputs::FormatFor(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix.isEmpty()) {
        return QByteArray("png");
    }
    const QByteArray format = suffix.toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format)) {
        throw InputError(CannotWrite(path, "no picture writer for ." + suffix + " files"));
    }
    return format;
}

void PendingOutputs::Add(const QString& path, const QImage& image)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        throw InputError(CannotWrite(path, "it is a folder"));
    }
    auto file = std::make_unique<QTemporaryFile>(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    if (!file->open()) {
        throw InputError(CannotWrite(path, file->errorString()));
    }
    const QByteArray format = FormatFor(path);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image)) {
        throw InputError(CannotWrite(path, writer.errorString()));
    }
    if (format == "png") {
        TagGreyPng(encoded, image);
    }
    if (file->write(encoded) != encoded.size()) {
        throw InputError(CannotWrite(path, file->errorString()));
    }
    file->close();
    if (file->error() != QFileDevice::NoError) {
        throw InputError(CannotWrite(path, file->errorString()));
    }
    // A file that is replaced keeps its mode; a new one gets the usual mode for new files.
    file->setPermissions(info.exists() ? QFile::permissions(path) : NewFilePermissions());
    m_pending.push_back(Pending{std::move(file), path});
}

void PendingOutputs::Commit()
{
    for (Pending& pending : m_pending) {
        // rename(2) replaces the target in one step; QFile::rename refuses an existing target.
        if (std::rename(QFile::encodeName(pending.file->fileName()).constData(),
                        QFile::encodeName(pending.path).constData()) != 0) {
            throw InputError(CannotWrite(pending.path, QString::fromLocal8Bit(std::strerror(errno))));
        }
        pending.file->setAutoRemove(false);
    }
    m_pending.clear();
}

} // namespace MediaUtilPreview
