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
// At most 64 blocks and 256 MiB are kept; beyond that the oldest go back to the system, and so
// does a block that no request has taken for 2 s, whenever it was freed (a thread of the cache's
// own, started with the first kept block, waits for that and sleeps while nothing is kept). Once
// no conversion has run for a second, the framework's worker pool gives every kept block back
// (see Trim). Builds with AddressSanitizer keep nothing, so that a use after free is still caught.
OSTRIND_API void* AllocateAligned(std::size_t size, std::size_t alignment);

// Frees (or keeps, as above) memory from AllocateAligned; null is a no-op. Safe from any thread,
// also while other threads allocate; usable as a QImage cleanup function.
OSTRIND_API void FreeAlighed(void* memory);

// Gives every kept block back to the system at once, and asks the C library to return the free
// memory of its heaps too. For a program that knows it has stopped converting for now (or runs
// without worker threads); blocks in use are untouched, and later requests simply map new ones.
// Safe from any thread at any time.
OSTRIND_API void Trim() noexcept;

// What is kept for reuse now (blocks and their bytes) and the most that may be kept; 0 and 0
// for the limits in builds that keep nothing. For diagnostics and tests.
OSTRIND_API void InspectRecycledBlocks(std::size_t& blocks, std::size_t& bytes, std::size_t& maxBlocks,
                                       std::size_t& maxBytes) noexcept;

} // namespace MemUtil
} // namespace Core
} // namespace Ostrind
