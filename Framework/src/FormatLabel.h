// SPDX-License-Identifier: MIT
#pragma once

// How the framework's messages name a pixel format. Internal to the framework library.

#include <Ostrind/PixFmt.h>

#include <string>

namespace Ostrind {

// The format's common name ("yuv420p"), or its number ("1234") for a value that names no format:
// what follows "pixel format " in a message. Throws std::bad_alloc only.
std::string FormatLabel(PixFmt format);

} // namespace Ostrind
