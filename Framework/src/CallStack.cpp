// SPDX-License-Identifier: MIT
#include <Ostrind/CallStack.h>

#include <boost/stacktrace.hpp>

#include <atomic>
#include <cstddef>
#include <limits>

namespace Ostrind {
namespace {

std::atomic<bool> g_captureEnabled{true};

} // namespace

std::string GetCallStack()
{
    if (!g_captureEnabled.load(std::memory_order_relaxed)) {
        return {};
    }
    // Skip 1: this function's own frame is of no interest to the reader.
    const boost::stacktrace::stacktrace stack(1, std::numeric_limits<std::size_t>::max());
    std::string text;
    for (const boost::stacktrace::frame& frame : stack) {
        // to_string falls back to the address when the frame has no symbol.
        text += boost::stacktrace::to_string(frame);
        text += '\n';
    }
    return text;
}

void SetCallStackCapture(bool enabled)
{
    g_captureEnabled.store(enabled, std::memory_order_relaxed);
}

} // namespace Ostrind
