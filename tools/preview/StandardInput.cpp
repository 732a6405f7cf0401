// SPDX-License-Identifier: MIT
#include "StandardInput.h"

#include "PathBytes.h"
#include "ToolError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace MediaUtilPreview {
namespace {

// Bounds both the start kept in memory and each later read of ReadAllStream.
constexpr int kStartBytes = 64 * 1024;

// Reads up to size bytes from fd, retrying interrupted reads: the count, 0 at its end, or -errno.
long ReadSome(int fd, char* buffer, std::size_t size)
{
    // A signal can interrupt a blocked read before any byte arrives; only that case loops. Other
    // errors come back negated, so one return value carries count, end and failure.
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) {
            return got >= 0 ? static_cast<long>(got) : -static_cast<long>(errno);
        }
    }
}

struct Start {
    QString path;
    // Negative until Opened succeeds in opening; that is how it tells a first call from a later
    // one.
    int fd = -1;
    QByteArray bytes;
    // How much of it the video reader has taken.
    int taken = 0;

    ~Start()
    {
        // Standard input belongs to the process and stays open; only a descriptor opened here is
        // closed.
        if (fd > STDIN_FILENO) {
            ::close(fd);
        }
    }
};

Start& TheStart()
{
    static Start start;
    return start;
}

std::string NameOf(const QString& path)
{
    return path == QLatin1String("-") ? std::string("standard input") : path.toStdString();
}

[[noreturn]] void CannotRead(const QString& path, long code)
{
    throw InputError("cannot read " + NameOf(path) + ": " + std::string(std::strerror(static_cast<int>(-code))));
}

// The streamed input, opened on the first call: a pipe opened twice would wait for a second
// writer, and what the first open read is gone.
Start& Opened(const QString& path)
{
    Start& start = TheStart();
    if (start.fd >= 0) {
        if (start.path != path) {
            throw InputError("only one streamed input a run: " + NameOf(start.path) + " and " + NameOf(path));
        }
        return start;
    }
    if (path == QLatin1String("-")) {
        start.fd = STDIN_FILENO;
    } else {
        start.fd = ::open(PathBytes(path).constData(), O_RDONLY | O_CLOEXEC);
        if (start.fd < 0) {
            // Negated to match ReadSome's -errno, which CannotRead turns back.
            CannotRead(path, -errno);
        }
    }
    start.path = path;
    start.bytes.resize(kStartBytes);
    int filled = 0;
    // A pipe hands over what it has, often less than asked: a writer sending 4096 bytes at a time
    // takes 16 reads to fill 65536.
    while (filled < kStartBytes) {
        const long got =
            ReadSome(start.fd, start.bytes.data() + filled, static_cast<std::size_t>(kStartBytes - filled));
        if (got < 0) {
            CannotRead(path, got);
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<int>(got);
    }
    // Cut to what arrived, since StreamReads takes the array's size as the count of real bytes.
    start.bytes.resize(filled);
    return start;
}

} // namespace

bool IsStreamedInput(const QString& path)
{
    struct stat status {};
    // A failed stat gives false, so a missing path is left to the ordinary file route to report.
    return path == QLatin1String("-") ||
           (::stat(PathBytes(path).constData(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode));
}

const QByteArray& StreamStart(const QString& path)
{
    return Opened(path).bytes;
}

QByteArray ReadAllStream(const QString& path)
{
    Start& start = Opened(path);
    // Appending detaches this copy, so the kept start stays as it was.
    QByteArray all = start.bytes;
    char buffer[kStartBytes];
    for (;;) {
        const long got = ReadSome(start.fd, buffer, sizeof buffer);
        if (got < 0) {
            CannotRead(path, got);
        }
        if (got == 0) {
            return all;
        }
        all.append(buffer, static_cast<int>(got));
    }
}

Ostrind::Av::ReadBytes StreamReads(const QString& path)
{
    // Opening here makes a failure throw now; the returned function reports later ones as negative
    // codes.
    Opened(path);
    return [](std::uint8_t* buffer, std::size_t size) -> long {
        Start& start = TheStart();
        // With 65536 bytes kept and 40000 asked each time, calls return 40000, then 25536, then
        // read the descriptor. A short count is not topped up.
        if (start.taken < start.bytes.size()) {
            const auto count = static_cast<int>(std::min<std::size_t>(size, start.bytes.size() - start.taken));
            std::memcpy(buffer, start.bytes.constData() + start.taken, static_cast<std::size_t>(count));
            start.taken += count;
            return count;
        }
        return ReadSome(start.fd, reinterpret_cast<char*>(buffer), size);
    };
}

} // namespace MediaUtilPreview
