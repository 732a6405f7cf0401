#pragma once

#include <Ostrind/Export.h>

#include <cstddef>

namespace Ostrind {
namespace Core {
namespace MemUtil {

// size bytes aligned to `alignment` (a power of two; smaller values are raised to the pointer
// size). The caller owns the memory and gives it back with FreeAlighed, never with free. The
// contents are indeterminate: a block may be one freed earlier, old bytes and all. Throws
// std::bad_alloc, never returns null; a size of 0 still gives a unique pointer.
// std::invalid_argument for an alignment that is not a power of two.
//
// Blocks of 1 MiB or more aligned to at most 4096 are not given back to the system when freed but
// kept, and handed out again for a later request of the same size class (sizes round up to
// 64 KiB), the calling thread's own most recently freed block first, else the most recently freed
// one: frame-sized blocks come back mapped and warm instead of being mapped and faulted in anew.
// At most 64 blocks and 256 MiB are kept; beyond that the oldest go back to the system. What is
// kept stays with the process until it exits. Builds with AddressSanitizer keep nothing, so that a
// use after free is still caught.
OSTRIND_API void* AllocateAligned(std::size_t size, std::size_t alignment);

// Frees (or keeps, as above) memory from AllocateAligned; null is a no-op. Safe from any thread,
// also while other threads allocate; usable as a QImage cleanup function.
OSTRIND_API void FreeAlighed(void* memory);

} // namespace MemUtil
} // namespace Core
} // namespace Ostrind
