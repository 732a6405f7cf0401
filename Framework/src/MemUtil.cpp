// SPDX-License-Identifier: MIT
#include <Ostrind/Core/MemUtil.h>
#include <Ostrind/Export.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <malloc.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <type_traits>

#if defined(__SANITIZE_ADDRESS__)
#define OSTRIND_MEMUTIL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTRIND_MEMUTIL_ASAN 1
#endif
#endif

#ifdef OSTRIND_MEMUTIL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace Ostrind {
namespace Core {
namespace MemUtil {

namespace {

// Every block starts with padding that ends in this header, right before the pointer handed out,
// so that FreeAlighed learns from the pointer alone what it was given.
struct Header {
    void* base;             // what posix_memalign or mmap returned
    std::size_t classBytes; // the block's size class when it is mapped and may be recycled, 0 when it goes to free
};
constexpr std::size_t kHeaderBytes = 16;
static_assert(sizeof(Header) <= kHeaderBytes, "the header must fit the smallest padding");

// Large blocks are kept after they are freed and handed out again for the same size class. With
// many threads, glibc serves each freed frame-sized block with a fresh mapping, and every page of
// it faults in again; a kept block is already mapped and warm. Under AddressSanitizer, reuse would
// hide use-after-free, so there every block goes straight back to the sanitizer's allocator.
#ifdef OSTRIND_MEMUTIL_ASAN
constexpr bool kRecycle = false;
#else
constexpr bool kRecycle = true;
#endif
constexpr std::size_t kRecycleMinBytes = std::size_t{1} << 20;
// Sizes round up to this, so that frames of one format and size share a class and a kept block
// wastes at most this much.
constexpr std::size_t kClassGranule = std::size_t{64} << 10;
// Recyclable blocks are page aligned, so a kept block serves any alignment up to a page.
constexpr std::size_t kRecycledAlignment = 4096;
// What the cache may keep. Bytes bound the memory a process holds for reuse once it stops
// converting; blocks bound the list searched under the lock.
constexpr std::size_t kMaxRecycledBlocks = 64;
constexpr std::size_t kMaxRecycledBytes = std::size_t{256} << 20;
// A kept block that no request has taken for this long goes back: when the cache is next used, or
// at the latest when the cache's trimmer thread wakes for it. While frames stream, blocks come
// back within milliseconds; the framework's worker pool gives back all of them (Trim) once
// conversions have stopped for a second, and the trimmer gives back what is freed later, such as
// the pictures a viewer kept on screen, within about a second too.
constexpr std::chrono::steady_clock::duration kMaxKeptAge = std::chrono::seconds(1);

// Recyclable blocks are mappings of their own, not heap memory: unmapping one gives its pages
// back to the system at once, where a freed heap block may stay resident in its arena.
void* MapBlock(std::size_t bytes) noexcept
{
    void* const base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return base == MAP_FAILED ? nullptr : base;
}

void UnmapBlock(void* base, std::size_t bytes) noexcept
{
    munmap(base, bytes);
}

std::int64_t Now() noexcept
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

// Freed large blocks, newest last. Taking searches from the newest and prefers a block the same
// thread freed: that one is most likely still in this core's caches, where one another core freed
// would have to move over first (at 640 x 480 on 15 threads that cost about a tenth of the rate).
// Keeping evicts the oldest, so that after a change of frame size the old size's blocks make room
// for the new one's.
class BlockCache {
public:
    constexpr BlockCache() noexcept = default;

    // A kept block of exactly this class, or null; the newest this thread freed, else the newest.
    void* Take(std::size_t classBytes) noexcept
    {
        Evicted evicted;
        void* const base = TakeLocked(classBytes, Now(), evicted);
        evicted.Release();
        return base;
    }

    // Keeps the block and gives back what no longer fits or has aged, outside the lock.
    void Keep(void* base, std::size_t classBytes) noexcept
    {
        if (classBytes > kMaxRecycledBytes) {
            UnmapBlock(base, classBytes);
            return;
        }
        Evicted evicted;
        {
            const std::int64_t now = Now();
            const std::lock_guard<std::mutex> lock(m_mutex);
            EvictAged(now, evicted);
            while (m_count == kMaxRecycledBlocks || m_bytes + classBytes > kMaxRecycledBytes) {
                EvictOldest(evicted);
            }
            m_entries[m_count++] = {base, classBytes, std::this_thread::get_id(), now};
            m_bytes += classBytes;
            WakeTrimmerLocked();
        }
        evicted.Release();
    }

    // Gives every kept block back.
    void Clear() noexcept
    {
        Evicted evicted;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            while (m_count > 0) {
                EvictOldest(evicted);
            }
        }
        evicted.Release();
    }

    // Around fork: the child has only the forking thread, so a lock another thread held at the
    // fork would never be released there. Held across the fork instead, the child starts with it
    // free and with the kept blocks, which are mappings the child has copies of.
    // The child has no trimmer either: its first kept block starts one of its own. The parent's
    // condition variable may have had the parent's trimmer waiting on it, so the child makes a
    // new one (the old one is left as it is).
    void LockForFork() noexcept { m_mutex.lock(); }
    void UnlockAfterFork() noexcept { m_mutex.unlock(); }
    void UnlockAfterForkInChild() noexcept
    {
        m_trimmerStarted = false;
        m_trimmerWake = nullptr;
        m_mutex.unlock();
    }

    void Inspect(std::size_t& blocks, std::size_t& bytes) noexcept
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        blocks = m_count;
        bytes = m_bytes;
    }

private:
    struct Entry {
        void* base;
        std::size_t classBytes;
        std::thread::id freedBy;
        std::int64_t keptAt; // steady clock
    };

    // Blocks taken out of the list under the lock, unmapped after it.
    struct Evicted {
        Entry entries[kMaxRecycledBlocks];
        std::size_t count = 0;

        void Release() noexcept
        {
            for (std::size_t i = 0; i < count; ++i) {
                UnmapBlock(entries[i].base, entries[i].classBytes);
            }
        }
    };

    void EvictOldest(Evicted& evicted) noexcept
    {
        evicted.entries[evicted.count++] = m_entries[0];
        m_bytes -= m_entries[0].classBytes;
        std::copy(m_entries + 1, m_entries + m_count, m_entries);
        --m_count;
    }

    // Entries are in the order they were kept, so the aged ones are at the front.
    void EvictAged(std::int64_t now, Evicted& evicted) noexcept
    {
        const std::int64_t limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kMaxKeptAge).count();
        while (m_count > 0 && now - m_entries[0].keptAt > limit) {
            EvictOldest(evicted);
        }
    }

    // With m_mutex held, after a block was kept: starts the trimmer on the first kept block, and
    // wakes it when the cache was empty, as it then waits without a deadline. Without a thread
    // (the system refuses one), aged blocks still go back on the cache's next use.
    void WakeTrimmerLocked() noexcept
    {
        if (!m_trimmerStarted) {
            m_trimmerStarted = true;
            StartTrimmerLocked();
            return;
        }
        if (m_count == 1 && m_trimmerWake != nullptr) {
            m_trimmerWake->notify_one();
        }
    }

    void StartTrimmerLocked() noexcept
    {
        // Takes no signals: the application's handlers run on its own threads.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        const bool masked = pthread_sigmask(SIG_SETMASK, &all, &previous) == 0;
        try {
            // Never destroyed, as the cache is not: the trimmer may wait on it while the process exits.
            m_trimmerWake = new std::condition_variable();
            std::thread trimmer([this, wake = m_trimmerWake] { Trimmer(*wake); });
            pthread_setname_np(trimmer.native_handle(), "ostrind-trim");
            trimmer.detach();
        } catch (const std::exception&) {
            m_trimmerWake = nullptr;
        }
        if (masked) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    }

    // Gives kept blocks back once they have aged: sleeps until the oldest one's age is up, and
    // without a deadline while nothing is kept.
    void Trimmer(std::condition_variable& wake) noexcept
    {
        const std::int64_t limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kMaxKeptAge).count();
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_count == 0) {
                wake.wait(lock);
                continue;
            }
            const std::int64_t due = m_entries[0].keptAt + limit + 1;
            const std::int64_t now = Now();
            if (now < due) {
                wake.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(due)));
                continue;
            }
            Evicted evicted;
            EvictAged(now, evicted);
            lock.unlock();
            evicted.Release();
            lock.lock();
        }
    }

    void* TakeLocked(std::size_t classBytes, std::int64_t now, Evicted& evicted) noexcept
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        EvictAged(now, evicted);
        const std::thread::id self = std::this_thread::get_id();
        std::size_t found = m_count;
        for (std::size_t i = m_count; i-- > 0;) {
            if (m_entries[i].classBytes == classBytes) {
                if (m_entries[i].freedBy == self) {
                    found = i;
                    break;
                }
                if (found == m_count) {
                    found = i;
                }
            }
        }
        if (found == m_count) {
            return nullptr;
        }
        void* const base = m_entries[found].base;
        std::copy(m_entries + found + 1, m_entries + m_count, m_entries + found);
        --m_count;
        m_bytes -= classBytes;
        return base;
    }

    std::mutex m_mutex;
    Entry m_entries[kMaxRecycledBlocks] = {};
    std::size_t m_count = 0;
    std::size_t m_bytes = 0;
    bool m_trimmerStarted = false;
    std::condition_variable* m_trimmerWake = nullptr;
};

// Constant-initialised and never destroyed, so that frees from other threads or from static
// destructors late in exit still find it. Kept blocks stay reachable from here until the process
// ends.
static_assert(std::is_trivially_destructible<BlockCache>::value, "the cache must outlive every free");
BlockCache g_cache;

// Installed when the library is loaded, before any thread of the program can hold the lock.
const int g_forkHandlers = pthread_atfork([] { g_cache.LockForFork(); }, [] { g_cache.UnlockAfterFork(); },
                                          [] { g_cache.UnlockAfterForkInChild(); });

std::size_t RoundUp(std::size_t value, std::size_t granule)
{
    return (value + granule - 1) & ~(granule - 1);
}

} // namespace

void* AllocateAligned(std::size_t size, std::size_t alignment)
{
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        throw std::invalid_argument("Alignment " + std::to_string(alignment) + " is not a power of two");
    }
    // A multiple of the alignment that holds the header; 16 is a multiple of every smaller power
    // of two and of the pointer size that posix_memalign wants.
    const std::size_t offset = std::max(alignment, kHeaderBytes);
    // Room for the padding and the rounding up to a size class; a size of 0 still takes the
    // padding, so that every call hands out a distinct pointer.
    if (size > std::numeric_limits<std::size_t>::max() - offset - kClassGranule) {
        throw std::bad_alloc();
    }
    const std::size_t total = size + offset;
    const bool recyclable = kRecycle && total >= kRecycleMinBytes && offset <= kRecycledAlignment;
    const std::size_t classBytes = recyclable ? RoundUp(total, kClassGranule) : 0;

    void* base = nullptr;
    if (recyclable) {
        base = g_cache.Take(classBytes);
        if (base == nullptr) {
            base = MapBlock(classBytes);
        }
        if (base == nullptr) {
            throw std::bad_alloc();
        }
    } else if (posix_memalign(&base, offset, total) != 0 || base == nullptr) {
        throw std::bad_alloc();
    }
    std::uint8_t* const memory = static_cast<std::uint8_t*>(base) + offset;
    const Header header{base, classBytes};
    std::memcpy(memory - kHeaderBytes, &header, sizeof header);
#ifdef OSTRIND_MEMUTIL_ASAN
    // The padding is not the caller's: reading or writing just before the block is an overflow.
    ASAN_POISON_MEMORY_REGION(base, offset);
#endif
    return memory;
}

void FreeAlighed(void* memory)
{
    if (memory == nullptr) {
        return;
    }
    std::uint8_t* const headerAddress = static_cast<std::uint8_t*>(memory) - kHeaderBytes;
#ifdef OSTRIND_MEMUTIL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(headerAddress, kHeaderBytes);
#endif
    Header header;
    std::memcpy(&header, headerAddress, sizeof header);
    if (header.classBytes != 0) {
        g_cache.Keep(header.base, header.classBytes);
    } else {
        std::free(header.base);
    }
}

void Trim() noexcept
{
    g_cache.Clear();
#ifdef __GLIBC__
    // What small frees left in the C library's arenas goes back too.
    malloc_trim(0);
#endif
}

void InspectRecycledBlocks(std::size_t& blocks, std::size_t& bytes, std::size_t& maxBlocks,
                           std::size_t& maxBytes) noexcept
{
    g_cache.Inspect(blocks, bytes);
    maxBlocks = kRecycle ? kMaxRecycledBlocks : 0;
    maxBytes = kRecycle ? kMaxRecycledBytes : 0;
}

} // namespace MemUtil
} // namespace Core
} // namespace Ostrind
