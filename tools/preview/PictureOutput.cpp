// SPDX-License-Identifier: MIT
#include "PictureOutput.h"

#include "Arguments.h"
#include "PathBytes.h"
#include "PictureEncoding.h"
#include "StandardStreams.h"
#include "Temporaries.h"
#include "ToolError.h"

#include <QFileInfo>
#include <QImageWriter>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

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
    if (!HaveWriter(format)) {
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

} // namespace MediaUtilPreview
