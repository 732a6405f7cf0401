// SPDX-License-Identifier: MIT
#include "StandardStreams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace MediaUtilPreview {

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

} // namespace MediaUtilPreview
