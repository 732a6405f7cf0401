// SPDX-License-Identifier: MIT
// The resident memory of this process, for the soak test and the idle-memory benchmark.
#pragma once

#include <fstream>
#include <string>

namespace Ostrind {
namespace Testing {

// VmRSS of this process in KiB, from /proc/self/status; -1 where it cannot be read.
inline long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

} // namespace Testing
} // namespace Ostrind
