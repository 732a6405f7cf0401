#include <Ostrind/Core/MemUtil.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

namespace Ostrind {
namespace Core {
namespace MemUtil {

void* AllocateAligned(std::size_t size, std::size_t alignment)
{
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        throw std::invalid_argument("Alignment " + std::to_string(alignment) + " is not a power of two");
    }
    // posix_memalign wants a multiple of the pointer size.
    if (alignment < sizeof(void*)) {
        alignment = sizeof(void*);
    }
    void* memory = nullptr;
    // One byte for a size of 0, so that every call hands out a distinct pointer.
    if (posix_memalign(&memory, alignment, size == 0 ? 1 : size) != 0 || memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void FreeAlighed(void* memory)
{
    std::free(memory);
}

} // namespace MemUtil
} // namespace Core
} // namespace Ostrind
