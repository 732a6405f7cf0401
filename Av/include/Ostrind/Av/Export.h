// SPDX-License-Identifier: MIT
#pragma once

// Symbols of the video layer that callers may use. Everything else is hidden.
#if defined(OSTRIND_AV_BUILD)
#define OSTRIND_AV_API __attribute__((visibility("default")))
#else
#define OSTRIND_AV_API
#endif
