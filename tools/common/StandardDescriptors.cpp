// SPDX-License-Identifier: MIT
#include "StandardDescriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace MediaUtilTools {
namespace {

// Puts /dev/null on closed standard descriptors and remembers whether standard output was among
// them; until the guard has run, the flag reads true.
bool g_standardOutputOpen = true;

} // namespace

void GuardStandardStreams()
{
    // Ascending order matters: with 0 and 1 both closed, filling 0 first leaves 1 as the lowest
    // free descriptor.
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

} // namespace MediaUtilTools
