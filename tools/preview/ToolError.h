// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

namespace MediaUtilPreview {

// A problem with what the user asked for or handed in: a bad option, an unreadable input, an
// output that cannot be written. The tool prints the message as one line and exits with status 2.
class InputError : public std::runtime_error {
public:
    explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace MediaUtilPreview
