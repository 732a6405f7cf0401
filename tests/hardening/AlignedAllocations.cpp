// SPDX-License-Identifier: MIT
#include "AlignedAllocations.h"

#include <Ostrind/Core/MemUtil.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>

namespace Ostrind {
namespace Hardening {
namespace {

std::atomic<std::int64_t> g_allocated{0};
std::atomic<std::int64_t> g_freed{0};
std::atomic<bool> g_failNext{false};

// The framework's own definitions, next after this program's in the lookup order. Looked up by
// their mangled names; a rename in the framework makes every counting test fail loudly here.
template <class Function>
Function* NextDefinition(const char* mangledName)
{
    void* symbol = dlsym(RTLD_NEXT, mangledName);
    if (symbol == nullptr) {
        std::abort();
    }
    return reinterpret_cast<Function*>(symbol);
}

} // namespace

AlignedAllocations CountAlignedAllocations()
{
    return {g_allocated.load(), g_freed.load()};
}

void FailNextAlignedAllocation()
{
    g_failNext = true;
}

} // namespace Hardening

// Exported from the program so that the dynamic linker binds the libraries' calls here.
namespace Core {
namespace MemUtil {

__attribute__((visibility("default"))) void* AllocateAligned(std::size_t size, std::size_t alignment)
{
    static auto* const next =
        Hardening::NextDefinition<void*(std::size_t, std::size_t)>("_ZN7Ostrind4Core7MemUtil15AllocateAlignedEmm");
    if (Hardening::g_failNext.exchange(false)) {
        throw std::bad_alloc();
    }
    void* memory = next(size, alignment);
    ++Hardening::g_allocated;
    return memory;
}

__attribute__((visibility("default"))) void FreeAlighed(void* memory)
{
    static auto* const next = Hardening::NextDefinition<void(void*)>("_ZN7Ostrind4Core7MemUtil11FreeAlighedEPv");
    if (memory != nullptr) {
        ++Hardening::g_freed;
    }
    next(memory);
}

} // namespace MemUtil
} // namespace Core
} // namespace Ostrind
