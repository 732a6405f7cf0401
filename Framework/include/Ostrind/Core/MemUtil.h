#pragma once

#include <Ostrind/Export.h>

#include <cstddef>

namespace Ostrind {
namespace Core {
namespace MemUtil {

// size bytes aligned to `alignment` (a power of two; smaller values are raised to the pointer
// size). The caller owns the memory and gives it back with FreeAlighed. Throws std::bad_alloc,
// never returns null; a size of 0 still gives a unique pointer. std::invalid_argument for an
// alignment that is not a power of two.
OSTRIND_API void* AllocateAligned(std::size_t size, std::size_t alignment);

// Frees memory from AllocateAligned; null is a no-op. Usable as a QImage cleanup function.
OSTRIND_API void FreeAlighed(void* memory);

} // namespace MemUtil
} // namespace Core
} // namespace Ostrind
