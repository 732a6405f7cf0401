// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace Ostrind {
namespace Hardening {

// Counts of Core::MemUtil::AllocateAligned and FreeAlighed calls made anywhere in the process,
// library and framework alike. Only programs that link AlignedAllocations.cpp count: it puts
// counting versions of the two functions in front of the framework's.
struct AlignedAllocations {
    std::int64_t allocated;
    std::int64_t freed;
};

AlignedAllocations CountAlignedAllocations();

// The next AllocateAligned throws std::bad_alloc instead of allocating.
void FailNextAlignedAllocation();

} // namespace Hardening
} // namespace Ostrind
