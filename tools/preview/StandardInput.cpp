// SPDX-License-Identifier: MIT
#include "StandardInput.h"

#include "ToolError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace MediaUtilPreview {
namespace {

constexpr int kStartBytes = 64 * 1024;

// Reads up to size bytes from standard input, retrying interrupted reads: the count, 0 at its
// end, or -errno.
long ReadSome(char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, size);
        if (got >= 0 || errno != EINTR) {
            return got >= 0 ? static_cast<long>(got) : -static_cast<long>(errno);
        }
    }
}

struct Start {
    QByteArray bytes;
    bool read = false;
    // How much of it the video reader has taken.
    int taken = 0;
};

Start& TheStart()
{
    static Start start;
    return start;
}

[[noreturn]] void CannotRead(long code)
{
    throw InputError("cannot read standard input: " + std::string(std::strerror(static_cast<int>(-code))));
}

} // namespace

const QByteArray& StandardInputStart()
{
    Start& start = TheStart();
    if (!start.read) {
        start.read = true;
        start.bytes.resize(kStartBytes);
        int filled = 0;
        while (filled < kStartBytes) {
            const long got = ReadSome(start.bytes.data() + filled, static_cast<std::size_t>(kStartBytes - filled));
            if (got < 0) {
                CannotRead(got);
            }
            if (got == 0) {
                break;
            }
            filled += static_cast<int>(got);
        }
        start.bytes.resize(filled);
    }
    return start.bytes;
}

QByteArray ReadAllStandardInput()
{
    QByteArray all = StandardInputStart();
    char buffer[kStartBytes];
    for (;;) {
        const long got = ReadSome(buffer, sizeof buffer);
        if (got < 0) {
            CannotRead(got);
        }
        if (got == 0) {
            return all;
        }
        all.append(buffer, static_cast<int>(got));
    }
}

Ostrind::Av::ReadBytes StandardInputReads()
{
    StandardInputStart();
    return [](std::uint8_t* buffer, std::size_t size) -> long {
        Start& start = TheStart();
        if (start.taken < start.bytes.size()) {
            const auto count = static_cast<int>(std::min<std::size_t>(size, start.bytes.size() - start.taken));
            std::memcpy(buffer, start.bytes.constData() + start.taken, static_cast<std::size_t>(count));
            start.taken += count;
            return count;
        }
        return ReadSome(reinterpret_cast<char*>(buffer), size);
    };
}

} // namespace MediaUtilPreview
