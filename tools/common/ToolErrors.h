// SPDX-License-Identifier: MIT
#pragma once

// The two ways a tool's run fails, told apart by type: the caller's input, which ends with status
// 2, and the machine, which ends with status 1. Either prints its message as one line.

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace MediaUtilTools {

// The exit statuses of a run that failed.
constexpr int kBadInput = 2;
constexpr int kFailure = 1;

// A problem with what the user asked for or handed in: a bad option, an unreadable input, an
// output that cannot be written.
class InputError : public std::runtime_error {
public:
    explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

// A failure of the machine, whatever the input: out of descriptors, disk space or memory, an
// input/output error.
class SystemError : public std::runtime_error {
public:
    explicit SystemError(const std::string& message) : std::runtime_error(message) {}
};

// Whether errno value error is the machine's failure rather than the user's.
inline bool IsMachineFailure(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOSPC || error == EDQUOT || error == ENOMEM ||
           error == EIO || error == EFBIG;
}

// message as a SystemError when errno value error is the machine's failure, else as an InputError.
[[noreturn]] inline void ThrowFor(int error, const std::string& message)
{
    if (IsMachineFailure(error)) {
        throw SystemError(message);
    }
    throw InputError(message);
}

// After an open failed, with errno still its reason.
[[noreturn]] inline void ThrowCannotOpen(const std::string& message)
{
    ThrowFor(errno, message);
}

// "cannot write PATH: REASON", the start of every output error.
inline std::string CannotWrite(const std::string& path, const std::string& reason)
{
    return "cannot write " + path + ": " + reason;
}

// After writing path failed for errno value error: the system's reason, as ThrowFor throws it.
[[noreturn]] inline void ThrowSystem(const std::string& path, int error)
{
    ThrowFor(error, CannotWrite(path, std::strerror(error)));
}

} // namespace MediaUtilTools
