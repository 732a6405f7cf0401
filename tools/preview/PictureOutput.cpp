// SPDX-License-Identifier: MIT
#include "PictureOutput.h"

#include "PathBytes.h"
#include "PngWriter.h"
#include "Temporaries.h"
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
#include <malloc.h>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <zlib.h>

namespace MediaUtilPreview {
namespace {

// The mode a newly created file gets: 0666 less the umask (a temporary file starts as 0600).
// Read while one thread runs: umask can only be read by setting it.
mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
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

[[noreturn]] void ThrowSystem(const QString& path, int error)
{
    const std::string message = CannotWrite(path, QString::fromLocal8Bit(std::strerror(error)));
    if (IsMachineFailure(error)) {
        throw SystemError(message);
    }
    throw InputError(message);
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

// Whether every chunk of a PNG stream is whole, its CRC right, and the stream ends with IEND.
bool PngIsWhole(const QByteArray& png)
{
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (png.size() < 8 || std::memcmp(png.constData(), kSignature, 8) != 0) {
        return false;
    }
    qsizetype at = 8;
    while (at + 12 <= png.size()) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(png.constData() + at);
        const std::uint64_t length = (std::uint64_t{bytes[0]} << 24) | (std::uint64_t{bytes[1]} << 16) |
                                     (std::uint64_t{bytes[2]} << 8) | std::uint64_t{bytes[3]};
        if (static_cast<std::uint64_t>(png.size() - at) < 12 + length) {
            return false;
        }
        const auto* end = bytes + 8 + length;
        const std::uint32_t stored = (std::uint32_t{end[0]} << 24) | (std::uint32_t{end[1]} << 16) |
                                     (std::uint32_t{end[2]} << 8) | std::uint32_t{end[3]};
        if (crc32(0, bytes + 4, static_cast<uInt>(length + 4)) != stored) {
            return false;
        }
        at += static_cast<qsizetype>(12 + length);
        if (std::memcmp(bytes + 4, "IEND", 4) == 0) {
            return at == png.size();
        }
    }
    return false;
}

// What a writer gives must come back as a picture of the same size: a picture the tool cannot
// read again is no output. Decoding it all would cost as much as encoding it, so the header is
// read back, and a PNG's chunks are checked whole; a reader that cannot tell the size without
// decoding decodes.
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
    bool good = false;
    if (reader.supportsOption(QImageIOHandler::Size)) {
        good = reader.canRead() && reader.size() == size && (format != "png" || PngIsWhole(encoded));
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

bool Exists(const QString& path)
{
    struct stat status {};
    return ::lstat(PathBytes(path).constData(), &status) == 0;
}

// Gives the temporary file its name. Without replace, an existing name is left alone: false with
// errno EEXIST.
bool Rename(const QByteArray& source, const QString& to, bool replace)
{
    const QByteArray target = PathBytes(to);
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

QByteArray PendingOutputs::FormatFor(const QString& path) const
{
    if (!m_settings.format.isEmpty()) {
        return m_settings.format;
    }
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
    if (PathIsFolder(path)) {
        throw InputError(CannotWrite(path, "it is a folder"));
    }
    struct stat existing {};
    if (m_hasInput && ::stat(PathBytes(path).constData(), &existing) == 0 && existing.st_dev == m_inputDevice &&
        existing.st_ino == m_inputInode) {
        throw InputError(CannotWrite(path, QStringLiteral("it is the input; name another output")));
    }
    if (!m_overwrite && Exists(path)) {
        throw InputError(Taken(path));
    }
    // The folder as the user wrote it: "sub/../out.png" needs sub, though a cleaned path would not.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
    struct stat status {};
    if (::stat(PathBytes(folder).constData(), &status) != 0) {
        throw InputError(CannotWrite(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
}

namespace {
bool g_standardOutputOpen = true;
} // namespace

void GuardStandardStreams()
{
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(standard, F_GETFD) == -1 && errno == EBADF) {
            // open takes the lowest free descriptor: this one.
            const int opened = ::open("/dev/null", O_RDWR);
            if (standard == STDOUT_FILENO) {
                g_standardOutputOpen = false;
            }
            if (opened != standard && opened >= 0) {
                ::close(opened);
            }
        }
    }
}

bool StandardOutputIsOpen()
{
    return g_standardOutputOpen;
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

namespace {

// A temporary file's name, removed when the object goes unless Keep is called.
class TemporaryName {
public:
    explicit TemporaryName(QByteArray name) : m_name(std::move(name)) {}
    ~TemporaryName()
    {
        if (!m_name.isEmpty()) {
            RemoveTemporary(m_name);
        }
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    QByteArray Keep() { return std::exchange(m_name, QByteArray()); }

private:
    QByteArray m_name;
};

// An open descriptor, closed when the object goes.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : m_descriptor(descriptor) {}
    ~Descriptor()
    {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_descriptor; }
    // Closes it now; false with errno set when the system reports a late write error.
    bool Close() { return ::close(std::exchange(m_descriptor, -1)) == 0; }

private:
    int m_descriptor;
};

// Encodes, checks and writes one picture; runs on a worker thread, so it touches nothing shared.
PendingOutputs::Pending MakePending(const QString& path, const QImage& image, const QByteArray& format,
                                    const EncodeSettings& settings, mode_t newMode)
{
    const QImage fitted = Fitted(image, settings.fit);
    QByteArray encoded = Encode(path, fitted, format, settings);
    CheckReadsBack(path, encoded, format, fitted.size());
    PendingOutputs::Pending pending;
    pending.path = path;
    if (IsStandardStream(path)) {
        pending.standardOutput = std::move(encoded);
        return pending;
    }
    // Beside the output, named from the output's own bytes.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    QByteArray name = PathBytes(path.left(slash + 1) + "." + path.mid(slash + 1) + ".XXXXXX");
    Descriptor file(MakeTemporary(name));
    if (file.Get() < 0) {
        ThrowSystem(path, errno);
    }
    TemporaryName temporary(name);
    struct stat existing {};
    pending.replaces = ::lstat(PathBytes(path).constData(), &existing) == 0;
    // A regular file that is replaced keeps its mode; a new one, and one that replaces a symbolic
    // link (the link itself goes, not the file it points to), gets the usual mode for new files:
    // a link's own mode is 0777 and says nothing. The old file goes only once the new one is on
    // the disk, should the machine stop between.
    const mode_t mode = pending.replaces && S_ISREG(existing.st_mode) ? (existing.st_mode & 07777) : newMode;
    if (!WriteAll(file.Get(), encoded) || ::fchmod(file.Get(), mode) != 0 ||
        (pending.replaces && ::fsync(file.Get()) != 0) || !file.Close()) {
        const int error = errno;
        throw SystemError(CannotWrite(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    pending.temporary = temporary.Keep();
    return pending;
}

constexpr std::size_t kPicturesBetweenTrims = 64;

// Enough pictures in flight to keep every core busy, and no more: each holds its picture.
std::size_t PicturesInFlight()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
}

} // namespace

PendingOutputs::PendingOutputs(bool overwrite, const EncodeSettings& settings)
    : m_overwrite(overwrite), m_settings(settings), m_newMode(NewFileMode()), m_inFlight(PicturesInFlight()),
      m_pool(m_inFlight)
{
}

PendingOutputs::~PendingOutputs()
{
    for (std::future<Pending>& queued : m_queued) {
        try {
            m_pending.push_back(queued.get());
        } catch (...) {
            // Its own temporary file is gone already.
        }
    }
    for (const Pending& pending : m_pending) {
        if (!pending.temporary.isEmpty()) {
            RemoveTemporary(pending.temporary);
        }
    }
}

void PendingOutputs::SetInput(const QString& path)
{
    struct stat status {};
    if (!IsStandardStream(path) && ::stat(PathBytes(path).constData(), &status) == 0 && S_ISREG(status.st_mode)) {
        m_hasInput = true;
        m_inputDevice = status.st_dev;
        m_inputInode = status.st_ino;
    }
}

QSize PendingOutputs::Add(const QString& path, const QImage& image, bool fit)
{
    CheckFree(path);
    const QByteArray format = FormatFor(path);
    EncodeSettings settings = m_settings;
    if (!fit) {
        settings.fit = 0;
    }
    const QSize size = FittedSize(image.size(), settings.fit);
    CheckLargest(path, size, format);
    while (m_queued.size() >= m_inFlight) {
        TakeOldest();
    }
    m_queued.push_back(m_pool.Submit<Pending>([path, image, format, settings, mode = m_newMode] {
        return MakePending(path, image, format, settings, mode);
    }));
    return size;
}

void PendingOutputs::TakeOldest()
{
    std::future<Pending> oldest = std::move(m_queued.front());
    m_queued.pop_front();
    m_pending.push_back(oldest.get());
    // The C library keeps what the encoder threads freed in an arena per thread, and their
    // allocations interleave so that little of it can be used again: given back now and then, a
    // long run stays at the memory of the pictures in flight (80 MB over 5,000 small frames,
    // 400 MB without). A trim costs well under a millisecond.
    if (m_pending.size() % kPicturesBetweenTrims == 0) {
        ::malloc_trim(0);
    }
}

void PendingOutputs::Commit()
{
    while (!m_queued.empty()) {
        TakeOldest();
    }
    std::vector<QString> created;
    auto undo = [&created] {
        for (const QString& path : created) {
            ::unlink(PathBytes(path).constData());
        }
    };
    const QByteArray* standardOutput = nullptr;
    for (Pending& pending : m_pending) {
        if (pending.temporary.isEmpty()) {
            standardOutput = &pending.standardOutput;
            continue;
        }
        if (!SettleTemporary(pending.temporary, [&] { return Rename(pending.temporary, pending.path, m_overwrite); })) {
            const int reason = errno;
            undo();
            if (reason == EEXIST) {
                throw InputError(Taken(pending.path));
            }
            throw SystemError(CannotWrite(pending.path, QString::fromLocal8Bit(std::strerror(reason))));
        }
        pending.temporary.clear();
        if (!pending.replaces) {
            created.push_back(pending.path);
        }
    }
    if (standardOutput != nullptr && !WriteAll(STDOUT_FILENO, *standardOutput)) {
        const int reason = errno;
        undo();
        throw SystemError("cannot write standard output: " + std::string(std::strerror(reason)));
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

Destination::Destination(const QString& output, bool write, bool overwrite, const EncodeSettings& settings)
    : m_output(output), m_write(write), m_outputs(overwrite, settings)
{
}

void Destination::CheckOutput(const QString& input)
{
    m_outputs.SetInput(input);
    if (m_write) {
        m_outputs.FormatFor(m_output);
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

void Destination::Add(const QString& path, const QImage& image, bool shared, bool fit)
{
    if (m_write) {
        m_written.push_back(Written{path, m_outputs.Add(path, image, fit), shared});
    }
}

void Destination::Finish()
{
    if (!m_write) {
        return;
    }
    m_outputs.Commit();
    if (IsStandardStream(m_output) || m_quiet) {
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
