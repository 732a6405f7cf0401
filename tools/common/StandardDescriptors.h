// SPDX-License-Identifier: MIT
#pragma once

// Descriptors 0, 1 and 2 as a tool finds them at its start.

namespace MediaUtilTools {

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that no file the tool
// opens takes their place and gets what was meant for them. Call first thing.
void GuardStandardStreams();

// Whether standard output was open when GuardStandardStreams ran.
bool StandardOutputIsOpen();

} // namespace MediaUtilTools
