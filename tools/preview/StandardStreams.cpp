// SPDX-License-Identifier: MIT
#include "StandardStreams.h"

#include "StagedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace MediaUtilPreview {

bool WriteAll(int descriptor, const QByteArray& bytes)
{
    return MediaUtilTools::WriteAll(descriptor, bytes.constData(), static_cast<std::size_t>(bytes.size()));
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
