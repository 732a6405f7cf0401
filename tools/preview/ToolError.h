// SPDX-License-Identifier: MIT
#pragma once

// The tool's errors are the ones every tool shares: InputError ends a run with status 2,
// SystemError with status 1.

#include "ToolErrors.h"

namespace MediaUtilPreview {

using MediaUtilTools::InputError;
using MediaUtilTools::IsMachineFailure;
using MediaUtilTools::SystemError;
using MediaUtilTools::ThrowCannotOpen;

} // namespace MediaUtilPreview
