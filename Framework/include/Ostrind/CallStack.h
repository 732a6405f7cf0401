// SPDX-License-Identifier: MIT
#pragma once

#include <Ostrind/Export.h>

#include <string>

namespace Ostrind {

// Text of the calling thread's current call stack, one frame a line, innermost first; "" while
// capture is off. Never throws for lack of symbols: frames without them show their address.
OSTRIND_API std::string GetCallStack();

// Turns capture on (the default) or off for the whole process; off, GetCallStack returns "".
// For hosts that find capture too slow. Safe to call from any thread.
OSTRIND_API void SetCallStackCapture(bool enabled);

} // namespace Ostrind
