// SPDX-License-Identifier: MIT
#include <Ostrind/Core/MemUtil.h>
#include <Ostrind/Framework.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace Ostrind;
using Core::MemUtil::AllocateAligned;
using Core::MemUtil::FreeAlighed;

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct CacheState {
    std::size_t blocks = 0;
    std::size_t bytes = 0;
    std::size_t maxBlocks = 0;
    std::size_t maxBytes = 0;
};

CacheState Inspect()
{
    CacheState state;
    Core::MemUtil::InspectRecycledBlocks(state.blocks, state.bytes, state.maxBlocks, state.maxBytes);
    return state;
}

bool AlignedTo(const void* memory, std::size_t alignment)
{
    return reinterpret_cast<std::uintptr_t>(memory) % alignment == 0;
}

// Two blocks of a MiB or more held at once cannot overlap, so pointers less than a page apart
// (the most the padding before the block moves with the alignment) lie in the same block.
bool SameBlock(const void* first, const void* second)
{
    const auto a = reinterpret_cast<std::uintptr_t>(first);
    const auto b = reinterpret_cast<std::uintptr_t>(second);
    return (a > b ? a - b : b - a) < 4096;
}

// The cache is shared by the whole process: every test reasons about the blocks it freed last,
// which are the newest in the cache whatever earlier tests left there.
class RecyclingTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (Inspect().maxBlocks == 0) {
            GTEST_SKIP() << "blocks are not recycled in this build (AddressSanitizer)";
        }
    }
};

struct ReuseCase {
    const char* what;
    std::size_t freedSize;
    std::size_t freedAlignment;
    std::size_t askedSize;
    std::size_t askedAlignment;
    bool reused;
};

std::ostream& operator<<(std::ostream& out, const ReuseCase& c)
{
    return out << c.what;
}

class RecyclingReuseTest : public RecyclingTest, public testing::WithParamInterface<ReuseCase> {};

TEST_P(RecyclingReuseTest, AFreedBlockComesBackOnlyWhereItFits)
{
    const ReuseCase& c = GetParam();
    void* const freed = AllocateAligned(c.freedSize, c.freedAlignment);
    std::memset(freed, 0x5a, c.freedSize);
    // The cache now holds it as its newest block, so no other block can lie where it does.
    FreeAlighed(freed);

    void* const asked = AllocateAligned(c.askedSize, c.askedAlignment);
    EXPECT_TRUE(AlignedTo(asked, c.askedAlignment));
    EXPECT_EQ(SameBlock(asked, freed), c.reused);
    // The whole asked size is the caller's, wherever the block came from.
    std::memset(asked, 0xa5, c.askedSize);
    FreeAlighed(asked);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, RecyclingReuseTest,
    testing::Values(ReuseCase{"same size and alignment", 8 * kMiB, 64, 8 * kMiB, 64, true},
                    ReuseCase{"a size 4 KiB smaller, same 64 KiB class", 1920 * 1080 * 4, 64, 1920 * 1080 * 4 - 4096,
                              64, true},
                    ReuseCase{"larger alignment up to a page", 3 * kMiB, 8, 3 * kMiB, 4096, true},
                    ReuseCase{"smaller alignment", 3 * kMiB, 4096, 3 * kMiB, 32, true},
                    ReuseCase{"a size 128 KiB larger", 8 * kMiB, 64, 8 * kMiB + 128 * 1024, 64, false},
                    ReuseCase{"a larger block", 2 * kMiB, 64, 4 * kMiB, 64, false},
                    ReuseCase{"a smaller block", 4 * kMiB, 64, 2 * kMiB, 64, false}),
    [](const testing::TestParamInfo<ReuseCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(RecyclingTest, SmallBlocksAndAlignmentsBeyondAPageGoBackToTheSystem)
{
    struct Block {
        std::size_t size;
        std::size_t alignment;
    };
    for (const Block block : {Block{1000, 64}, Block{kMiB / 2, 32}, Block{2 * kMiB, 8192}}) {
        const std::size_t cachedBefore = Inspect().blocks;
        void* const memory = AllocateAligned(block.size, block.alignment);
        EXPECT_TRUE(AlignedTo(memory, block.alignment)) << block.size;
        FreeAlighed(memory);
        EXPECT_EQ(Inspect().blocks, cachedBefore) << block.size << " aligned to " << block.alignment;
    }
}

// Freeing more than the cache may keep: it keeps the newest blocks up to its limits and hands them
// out newest first.
TEST_F(RecyclingTest, KeepsTheNewestBlocksUpToItsLimits)
{
    const CacheState limits = Inspect();
    // Small enough that the block count binds, and large enough that the bytes do.
    const std::size_t large = limits.maxBytes / limits.maxBlocks * 2;
    for (const std::size_t size : {kMiB, large}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        std::vector<void*> blocks;
        for (std::size_t i = 0; i < limits.maxBytes / size + 3 && blocks.size() < limits.maxBlocks + 3; ++i) {
            blocks.push_back(AllocateAligned(size, 64));
        }
        for (void* block : blocks) {
            FreeAlighed(block);
        }
        const CacheState state = Inspect();
        ASSERT_GT(state.blocks, 0U);
        ASSERT_LT(state.blocks, blocks.size());
        const std::size_t classBytes = state.bytes / state.blocks;
        EXPECT_GE(classBytes, size);
        EXPECT_LE(state.bytes, limits.maxBytes);
        // Full: one more block of the class would break a limit.
        EXPECT_TRUE(state.blocks == limits.maxBlocks || state.bytes + classBytes > limits.maxBytes);

        std::vector<void*> again;
        for (std::size_t i = 0; i < state.blocks; ++i) {
            again.push_back(AllocateAligned(size, 64));
        }
        EXPECT_EQ(std::set<void*>(again.begin(), again.end()),
                  std::set<void*>(blocks.end() - static_cast<std::ptrdiff_t>(state.blocks), blocks.end()));
        EXPECT_EQ(again.front(), blocks.back());
        EXPECT_EQ(Inspect().blocks, 0U);
        for (void* block : again) {
            FreeAlighed(block);
        }
    }
}

// A block this thread freed is likelier to be in this core's caches than a newer one another
// thread freed.
TEST_F(RecyclingTest, PrefersTheBlockThisThreadFreed)
{
    constexpr std::size_t kSize = 6 * kMiB;
    void* const mine = AllocateAligned(kSize, 64);
    void* const theirs = AllocateAligned(kSize, 64);
    FreeAlighed(mine);
    std::thread([theirs] { FreeAlighed(theirs); }).join();

    void* const first = AllocateAligned(kSize, 64);
    void* const second = AllocateAligned(kSize, 64);
    EXPECT_EQ(first, mine);
    EXPECT_EQ(second, theirs);
    FreeAlighed(first);
    FreeAlighed(second);
}

TEST_F(RecyclingTest, ABlockLargerThanTheByteLimitIsNeverKept)
{
    const CacheState before = Inspect();
    FreeAlighed(AllocateAligned(before.maxBytes + kMiB, 64));
    EXPECT_EQ(Inspect().blocks, before.blocks);
}

// Trim gives back everything kept at once, and blocks in use stay usable and are kept again when
// freed.
TEST_F(RecyclingTest, TrimGivesEveryKeptBlockBack)
{
    void* const held = AllocateAligned(3 * kMiB, 64);
    std::memset(held, 0x5a, 3 * kMiB);
    for (std::size_t size : {2 * kMiB, 5 * kMiB, 9 * kMiB}) {
        FreeAlighed(AllocateAligned(size, 64));
    }
    ASSERT_GE(Inspect().blocks, 3u);
    Core::MemUtil::Trim();
    EXPECT_EQ(Inspect().blocks, 0u);
    EXPECT_EQ(Inspect().bytes, 0u);
    EXPECT_EQ(static_cast<const std::uint8_t*>(held)[3 * kMiB - 1], 0x5a);
    FreeAlighed(held);
    EXPECT_EQ(Inspect().blocks, 1u);
    Core::MemUtil::Trim();
}

// Frames of the built-in factory take their memory from the cache.
TEST_F(RecyclingTest, AReleasedFramesMemoryGoesToTheNextFrameOfItsSize)
{
    const auto newFrame = [] {
        return Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
            {Conf::Primaries::BT709, Conf::Transfer::SRGB, Conf::Matrix::Identity}, PIX_FMT_BGR0,
            Conf::FrameInfo(1920, 1080, 1, 1));
    };
    auto frame = newFrame();
    const std::uint8_t* const pixels = frame->GetPlane(0).data;
    frame.reset();
    EXPECT_EQ(newFrame()->GetPlane(0).data, pixels);
}

// Many threads allocating and freeing blocks of a few classes at once: every block is some
// thread's alone while it holds it, and the cache stays within its limits.
TEST(RecyclingConcurrencyTest, BlocksAreNeverHandedToTwoThreadsAtOnce)
{
    constexpr int kThreads = 12;
    constexpr int kRounds = 300;
    const std::size_t sizes[] = {kMiB + 1, 2 * kMiB, 2 * kMiB + 100, 5 * kMiB};
    std::atomic<int> clobbered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto mark = static_cast<std::uint8_t>(t + 1);
            for (int round = 0; round < kRounds; ++round) {
                const std::size_t size = sizes[(round + t) % 4];
                auto* const block = static_cast<std::uint8_t*>(AllocateAligned(size, round % 2 == 0 ? 64 : 4096));
                // Both ends and the middle: enough to see another thread's mark, cheap enough for
                // the sanitizer builds.
                const std::size_t probes[] = {0, size / 2, size - 1};
                for (const std::size_t probe : probes) {
                    block[probe] = mark;
                }
                std::this_thread::yield();
                for (const std::size_t probe : probes) {
                    if (block[probe] != mark) {
                        ++clobbered;
                    }
                }
                FreeAlighed(block);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(clobbered.load(), 0);
    const CacheState state = Inspect();
    EXPECT_LE(state.blocks, state.maxBlocks);
    EXPECT_LE(state.bytes, state.maxBytes);
}

} // namespace
