// SPDX-License-Identifier: MIT
#pragma once

// Symbols of the framework library that callers may use. Everything else is hidden.
#if defined(OSTRIND_FRAMEWORK_BUILD)
#define OSTRIND_API __attribute__((visibility("default")))
#else
#define OSTRIND_API
#endif
