// SPDX-License-Identifier: MIT
#include "PictureOutput.h"

#include "ToolError.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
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

// PNG forbids an RGB ICC profile on a grey picture, so grey pictures are encoded untagged (see
// Encode) and PNG's own chunks say it instead: sRGB for sRGB, a gamma of 1 for linear sRGB (the
// closest PNG comes without a grey profile).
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

std::string SystemReason()
{
    return std::strerror(errno);
}

// Writes all of bytes to the open descriptor; false with errno set when the system refuses
// (a full disk, a closed pipe).
bool WriteAll(int descriptor, const QByteArray& bytes)
{
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, at, static_cast<std::size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        at += written;
        left -= written;
    }
    return true;
}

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

QByteArray Encode(const QString& path, const QImage& image, const QByteArray& format)
{
    const int largest = LargestSide(format);
    if (image.width() > largest || image.height() > largest) {
        throw InputError(CannotWrite(path, QStringLiteral("the picture is %1x%2 pixels, and a %3 file takes at most "
                                                          "%4 on a side")
                                               .arg(image.width())
                                               .arg(image.height())
                                               .arg(QString::fromLatin1(format).toUpper())
                                               .arg(largest)));
    }
    const bool greyPng = format == "png" && image.colorSpace().isValid() &&
                         (image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_Grayscale16);
    QImage untagged;
    if (greyPng) {
        // libpng drops, with a warning on standard error, the RGB profile Qt would attach.
        untagged = image;
        untagged.setColorSpace(QColorSpace());
    }
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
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
// read again is no output.
void CheckReadsBack(const QString& path, const QByteArray& encoded, const QByteArray& format, const QSize& size)
{
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 refuses pictures past 256 MiB by default; the tool takes what memory allows.
    reader.setAllocationLimit(0);
#endif
    const QImage back = reader.read();
    if (back.isNull() || back.size() != size) {
        throw std::runtime_error(
            CannotWrite(path, "the " + QString::fromLatin1(format) +
                                  " writer made a picture that does not read back: " + reader.errorString()));
    }
}

bool Exists(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Gives the temporary file its name. Without replace, an existing name is left alone: false with
// errno EEXIST.
bool Rename(const QString& from, const QString& to, bool replace)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (replace) {
        return std::rename(source.constData(), target.constData()) == 0;
    }
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without RENAME_NOREPLACE: link(2) refuses an existing name just as well.
    if (::link(source.constData(), target.constData()) != 0) {
        return false;
    }
    ::unlink(source.constData());
    return true;
}

std::string Taken(const QString& path)
{
    return path.toStdString() + " exists; --overwrite (-y) replaces it";
}

} // namespace

QByteArray PendingOutputs::FormatFor(const QString& path)
{
    const QString suffix = IsStandardStream(path) ? QString() : QFileInfo(path).suffix().toLower();
    if (suffix.isEmpty()) {
        return QByteArray("png");
    }
    const QByteArray format = suffix.toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format)) {
        throw InputError(CannotWrite(path, "no picture writer for ." + suffix + " files"));
    }
    return format;
}

void PendingOutputs::CheckFree(const QString& path) const
{
    if (IsStandardStream(path)) {
        return;
    }
    const QFileInfo info(path);
    if (info.isDir()) {
        throw InputError(CannotWrite(path, "it is a folder"));
    }
    if (!m_overwrite && Exists(path)) {
        throw InputError(Taken(path));
    }
    // The folder as the user wrote it: "sub/../out.png" needs sub, though a cleaned path would not.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
    struct stat status {};
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0) {
        throw InputError(CannotWrite(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
}

void PendingOutputs::Add(const QString& path, const QImage& image)
{
    CheckFree(path);
    const QByteArray format = FormatFor(path);
    QByteArray encoded = Encode(path, image, format);
    CheckReadsBack(path, encoded, format, image.size());
    if (IsStandardStream(path)) {
        m_standardOutput = std::move(encoded);
        m_hasStandardOutput = true;
        return;
    }
    const QFileInfo info(path);
    auto file = std::make_unique<QTemporaryFile>(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    if (!file->open()) {
        throw InputError(CannotWrite(path, file->errorString()));
    }
    const bool replaces = Exists(path);
    // The old file goes only once the new one is on the disk, should the machine stop between.
    if (!WriteAll(file->handle(), encoded) || (replaces && ::fsync(file->handle()) != 0)) {
        throw std::runtime_error(CannotWrite(path, QString::fromStdString(SystemReason())));
    }
    file->close();
    // A file that is replaced keeps its mode; a new one gets the usual mode for new files.
    file->setPermissions(replaces ? QFile::permissions(path) : NewFilePermissions());
    m_pending.push_back(Pending{std::move(file), path, replaces});
}

void PendingOutputs::Commit()
{
    std::vector<QString> created;
    auto undo = [&created] {
        for (const QString& path : created) {
            ::unlink(QFile::encodeName(path).constData());
        }
    };
    for (Pending& pending : m_pending) {
        if (!Rename(pending.file->fileName(), pending.path, m_overwrite)) {
            const int reason = errno;
            undo();
            if (reason == EEXIST) {
                throw InputError(Taken(pending.path));
            }
            throw std::runtime_error(CannotWrite(pending.path, QString::fromLocal8Bit(std::strerror(reason))));
        }
        pending.file->setAutoRemove(false);
        if (!pending.replaces) {
            created.push_back(pending.path);
        }
    }
    if (m_hasStandardOutput && !WriteAll(STDOUT_FILENO, m_standardOutput)) {
        const int reason = errno;
        undo();
        throw std::runtime_error("cannot write standard output: " + std::string(std::strerror(reason)));
    }
    m_pending.clear();
}

QString NumberedPath(const QString& path, std::uint64_t number)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    QString name = info.completeBaseName() + QStringLiteral("-%1").arg(number, 4, 10, QLatin1Char('0'));
    if (!suffix.isEmpty()) {
        name += QLatin1Char('.') + suffix;
    }
    return info.path() == QLatin1String(".") && !path.startsWith(QLatin1String("./")) ? name : info.path() + '/' + name;
}

bool SquarePixelSizeFits(const Ostrind::Conf::FrameInfo& info)
{
    // The widest row Qt holds in a 32-bit format, and the most rows.
    constexpr std::uint64_t kWidest = (std::numeric_limits<int>::max() - 31) / 32;
    constexpr std::uint64_t kTallest = std::numeric_limits<int>::max();
    const std::uint64_t common = std::gcd(info.aspectNum, info.aspectDen);
    if (info.aspectNum == info.aspectDen || common == 0 || info.aspectNum == 0 || info.aspectDen == 0) {
        return info.width <= kWidest && info.height <= kTallest;
    }
    const std::uint64_t n = info.aspectNum / common;
    const std::uint64_t d = info.aspectDen / common;
    // The grown side as the library works it out: up to a whole number, then up to even. Sides and
    // terms are 32-bit, so the product fits in 64 bits.
    const std::uint64_t side = n > d ? info.width : info.height;
    const std::uint64_t product = side * std::max(n, d);
    std::uint64_t grown = (product + std::min(n, d) - 1) / std::min(n, d);
    grown += grown % 2;
    return n > d ? grown <= kWidest && info.height <= kTallest : grown <= kTallest && info.width <= kWidest;
}

QImage Pictures::Make(const boost::intrusive_ptr<Ostrind::Proc::IDataVideo>& frame, bool* shared) const
{
    const Ostrind::Conf::FrameInfo& info = frame->GetFrameInfo();
    if (!SquarePixelSizeFits(info)) {
        throw InputError("a " + std::to_string(info.width) + "x" + std::to_string(info.height) +
                         " frame of pixel aspect ratio " + std::to_string(info.aspectNum) + ":" +
                         std::to_string(info.aspectDen) + " is wider or taller than a frame can be");
    }
    m_probe.Reset();
    const QImage image = m_utils.FrameToImage(frame);
    if (image.isNull()) {
        throw InputError("the frame could not be converted to a picture");
    }
    if (shared != nullptr) {
        *shared = m_probe.IsShared(image);
    }
    return image;
}

Destination::Destination(const QString& output, bool write, bool overwrite)
    : m_output(output), m_write(write), m_outputs(overwrite)
{
}

void Destination::CheckOutput() const
{
    if (m_write) {
        PendingOutputs::FormatFor(m_output);
        m_outputs.CheckFree(m_output);
    }
}

void Destination::CheckCount(std::uint64_t total) const
{
    if (m_write && total != 1 && IsStandardStream(m_output)) {
        throw InputError("standard output takes one picture; name a file for " +
                         (total == 0 ? std::string("every frame") : std::to_string(total) + " frames"));
    }
}

QString Destination::PathFor(std::uint64_t index, bool single) const
{
    return single ? m_output : NumberedPath(m_output, index + 1);
}

void Destination::Add(const QString& path, const QImage& image, bool shared)
{
    if (m_write) {
        m_outputs.Add(path, image);
        m_written.push_back(Written{path, image.size(), shared});
    }
}

void Destination::Finish()
{
    if (!m_write) {
        return;
    }
    m_outputs.Commit();
    if (IsStandardStream(m_output)) {
        return;
    }
    for (const QString& note : m_notes) {
        std::cout << note.toStdString() << '\n';
    }
    for (const Written& w : m_written) {
        std::cout << w.path.toStdString() << ": " << w.size.width() << "x" << w.size.height() << " pixels, "
                  << (w.shared ? "shared (the image wraps the converted frame's memory)"
                               : "copied (the image holds a copy of the frame)")
                  << '\n';
    }
    std::cout.flush();
}

} // namespace MediaUtilPreview
