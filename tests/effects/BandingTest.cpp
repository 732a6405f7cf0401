// SPDX-License-Identifier: MIT
// The framework's worker pool: the same bytes whatever the number of workers, its threads
// started, resized and stopped, and the memory it gives back once conversions stop.

#include "EffectTestSupport.h"

#include <Ostrind/Core/MemUtil.h>
#include <Ostrind/Framework.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sched.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Ostrind {
namespace Testing {
namespace {

// The bytes `effect` makes of `source` with this many workers.
std::vector<std::uint8_t> BytesWith(unsigned workers, IEffect& effect,
                                    const boost::intrusive_ptr<Proc::IDataVideo>& source)
{
    const WorkerCount count(workers);
    auto frame = source;
    effect.Process(frame);
    EXPECT_NE(frame.get(), source.get());
    return PlaneBytes(*frame);
}

// No workers, one, a few, and as many as the machine has cores.
std::vector<unsigned> WorkerCounts()
{
    return {1, 3, std::max(2u, std::thread::hardware_concurrency())};
}

// Frames large enough to be split, with an odd height where the layout allows one.
struct ConversionCase {
    PixFmt source;
    PixFmt target;
    std::uint32_t width;
    std::uint32_t height;
    bool chromaRepeated = false;
};

TEST(BandingTest, ConverterGivesTheSameBytesWithAnyWorkerCount)
{
    const std::vector<ConversionCase> cases = {
        {PIX_FMT_YUV420P, PIX_FMT_BGR0, 1280, 721},
        {PIX_FMT_YUV420P, PIX_FMT_RGB24, 1280, 720},
        {PIX_FMT_YUVJ420P, PIX_FMT_RGBA, 1282, 722},
        {PIX_FMT_YUV422P, PIX_FMT_BGR0, 1280, 721},
        {PIX_FMT_YUV444P, PIX_FMT_RGB0, 1280, 721},
        {PIX_FMT_YUVA420P, PIX_FMT_BGRA, 1280, 721},
        {PIX_FMT_NV12, PIX_FMT_BGR0, 1280, 721},
        {PIX_FMT_NV21, PIX_FMT_RGB24, 1280, 720},
        {PIX_FMT_YUYV422, PIX_FMT_BGR0, 1280, 721},
        {PIX_FMT_UYVY422, PIX_FMT_RGBA, 1280, 721},
        {PIX_FMT_RGBA, PIX_FMT_BGR0, 1280, 721},
        {PIX_FMT_BGRA, PIX_FMT_RGBA, 1280, 721},
        {PIX_FMT_RGB24, PIX_FMT_BGR0, 1280, 721},
        {PIX_FMT_BGR0, PIX_FMT_RGB24, 1280, 721},
        {PIX_FMT_BGR24, PIX_FMT_RGB24, 1280, 721},
        {PIX_FMT_GRAY8, PIX_FMT_BGR0, 1280, 721},
        // Repeated chroma: libyuv's 4:2:0 routines, two rows per chroma row.
        {PIX_FMT_YUV420P, PIX_FMT_BGR0, 1280, 721, true},
        {PIX_FMT_NV12, PIX_FMT_RGB24, 1280, 721, true},
        // Deep colour, each row interpolated from the chroma rows around it.
        {PIX_FMT_YUV420P10LE, PIX_FMT_BGR0, 640, 361},
        {PIX_FMT_YUV420P10LE, PIX_FMT_BGR0, 640, 361, true},
        {PIX_FMT_P010LE, PIX_FMT_RGBA, 642, 363},
        {PIX_FMT_YUV422P12LE, PIX_FMT_RGB24, 640, 361},
        {PIX_FMT_RGB48LE, PIX_FMT_BGR0, 640, 361},
        {PIX_FMT_YUV420P16LE, PIX_FMT_GRAY8, 640, 361},
        // libswscale's route, which runs on the caller's thread.
        {PIX_FMT_YUV411P, PIX_FMT_BGR0, 640, 361},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(FormatName(c.source) + " to " + FormatName(c.target) + " at " + std::to_string(c.width) + " x " +
                     std::to_string(c.height) + (c.chromaRepeated ? ", chroma repeated" : ""));
        const Converter converter({c.target}, false, c.chromaRepeated);
        const auto source = MakeNoiseFrame(c.source, c.width, c.height);
        const std::vector<std::uint8_t> alone = BytesWith(0, *converter.effect, source);
        for (const unsigned workers : WorkerCounts()) {
            EXPECT_TRUE(BytesWith(workers, *converter.effect, source) == alone) << workers << " workers";
        }
    }
}

TEST(BandingTest, ResizerGivesTheSameBytesWithAnyWorkerCount)
{
    struct Case {
        std::uint32_t fromWidth;
        std::uint32_t fromHeight;
        std::uint32_t toWidth;
        std::uint32_t toHeight;
    };
    const std::vector<Case> sizes = {{720, 576, 768, 576}, {1280, 720, 1920, 1081}, {1920, 1080, 641, 361}};
    for (const PixFmt format : {PIX_FMT_BGR0, PIX_FMT_BGRA, PIX_FMT_RGB24, PIX_FMT_GRAY8}) {
        for (std::int32_t option = 0; option <= 3; ++option) {
            for (const Case& size : sizes) {
                SCOPED_TRACE(FormatName(format) + ", filter " + std::to_string(option) + ", " +
                             std::to_string(size.fromWidth) + " x " + std::to_string(size.fromHeight) + " to " +
                             std::to_string(size.toWidth) + " x " + std::to_string(size.toHeight));
                const Resizer resizer = ExactResizer(size.toWidth, size.toHeight, option);
                const auto source = MakeNoiseFrame(format, size.fromWidth, size.fromHeight);
                const std::vector<std::uint8_t> alone = BytesWith(0, *resizer.effect, source);
                for (const unsigned workers : WorkerCounts()) {
                    EXPECT_TRUE(BytesWith(workers, *resizer.effect, source) == alone) << workers << " workers";
                }
            }
        }
    }
}

// The pool's threads in this process, by name from /proc: other threads (the block cache's
// trimmer, a sanitizer's) come and go on their own.
int WorkerThreadCount()
{
    DIR* const tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        count += name == "ostrind-worker" ? 1 : 0;
    }
    closedir(tasks);
    return count;
}

void ConvertOneFrame(std::uint32_t width = 1280, std::uint32_t height = 720)
{
    const Converter converter({PIX_FMT_BGR0}, false);
    auto frame = MakeNoiseFrame(PIX_FMT_YUV420P, width, height);
    converter.effect->Process(frame);
}

// Each in a process of its own (a death test that runs the test program again), so that the pool
// is in the state a new process finds it in.
class PoolProcessTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PoolProcessTest, StartsWorkersAsFramesNeedThemAndFollowsTheCount)
{
    EXPECT_EXIT(
        {
            // Asking for the count starts nothing, nor do frames without a conversion, nor a
            // thumbnail's few rows.
            const unsigned workers = Core::CoreManager::Instance().GetWorkerThreads();
            MakeNoiseFrame(PIX_FMT_BGR0, 1280, 720);
            bool ok = workers >= 1 && WorkerThreadCount() == 0;
            ConvertOneFrame(256, 16);
            ok = ok && WorkerThreadCount() == 0;
            // A frame worth banding starts some, never more than the count.
            ConvertOneFrame(3840, 2160);
            const int started = WorkerThreadCount();
            ok = ok && started <= static_cast<int>(workers) && (workers < 2 || started >= 1);
            Core::CoreManager::Instance().SetWorkerThreads(2);
            ok = ok && WorkerThreadCount() <= 2 && Core::CoreManager::Instance().GetWorkerThreads() == 2;
            ConvertOneFrame(3840, 2160);
            ok = ok && WorkerThreadCount() <= 2;
            Core::CoreManager::Instance().SetWorkerThreads(0);
            ok = ok && WorkerThreadCount() == 0;
            ConvertOneFrame();
            ok = ok && WorkerThreadCount() == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PoolProcessTest, TakesItsSizeFromTheEnvironmentWhenFirstNeeded)
{
    // The cores this process may run on, which taskset or a container may make fewer than the
    // machine has.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const auto cores = static_cast<unsigned>(CPU_COUNT(&allowed));
    struct Case {
        const char* value;
        unsigned expected;
    };
    const std::vector<Case> cases = {{"3", 3},       {"0", 0},      {"100000", 256}, {"", cores},
                                     {"two", cores}, {"-1", cores}, {"4x", cores}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("OSTRIND_THREADS=\"") + c.value + "\"");
        EXPECT_EXIT(
            {
                setenv("OSTRIND_THREADS", c.value, 1);
                const unsigned count = Core::CoreManager::Instance().GetWorkerThreads();
                // Read once: a later change of the variable does nothing.
                setenv("OSTRIND_THREADS", "7", 1);
                ConvertOneFrame();
                std::exit(count == c.expected && Core::CoreManager::Instance().GetWorkerThreads() == count ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A forked child has none of its parent's workers: its conversions must not wait for them.
TEST(PoolForkTest, ChildOfAForkConvertsWithAPoolOfItsOwn)
{
    ConvertOneFrame();
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            const Converter converter({PIX_FMT_BGR0}, false);
            const auto source = MakeNoiseFrame(PIX_FMT_YUV420P, 1280, 720);
            const std::vector<std::uint8_t> alone = BytesWith(0, *converter.effect, source);
            const bool same = BytesWith(4, *converter.effect, source) == alone;
            std::exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

std::size_t KeptBytes()
{
    std::size_t blocks = 0;
    std::size_t bytes = 0;
    std::size_t maxBlocks = 0;
    std::size_t maxBytes = 0;
    Core::MemUtil::InspectRecycledBlocks(blocks, bytes, maxBlocks, maxBytes);
    return maxBlocks == 0 ? 0 : bytes;
}

bool Recycles()
{
    std::size_t blocks = 0;
    std::size_t bytes = 0;
    std::size_t maxBlocks = 0;
    std::size_t maxBytes = 0;
    Core::MemUtil::InspectRecycledBlocks(blocks, bytes, maxBlocks, maxBytes);
    return maxBlocks != 0;
}

TEST(PoolMemoryTest, GivesKeptBlocksBackOnceConversionsStop)
{
    if (!Recycles()) {
        GTEST_SKIP() << "blocks are not recycled in this build (AddressSanitizer)";
    }
    const WorkerCount count(2);
    ConvertOneFrame();
    // The source and the converted frame went back to the cache.
    ASSERT_GT(KeptBytes(), 0u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (KeptBytes() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(KeptBytes(), 0u) << "kept blocks not given back 10 s after the last conversion";
}

// A frame kept past the idle trim, as a viewer keeps a picture on screen, then released: its
// block is given back too, although no conversion follows.
TEST(PoolMemoryTest, GivesBackBlocksFreedAfterTheIdleTrim)
{
    if (!Recycles()) {
        GTEST_SKIP() << "blocks are not recycled in this build (AddressSanitizer)";
    }
    const WorkerCount count(2);
    const Converter converter({PIX_FMT_BGR0}, false);
    auto frame = MakeNoiseFrame(PIX_FMT_YUV420P, 1280, 720);
    converter.effect->Process(frame);
    const auto trimmed = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (KeptBytes() != 0 && std::chrono::steady_clock::now() < trimmed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(KeptBytes(), 0u) << "the idle trim did not run";
    // Kept now, unless the pool's idle trim, due about when the cache gave the source back, runs
    // just after: either gives it back.
    frame.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (KeptBytes() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(KeptBytes(), 0u) << "a block freed after the idle trim was kept 10 s";
}

// Converting on several threads while the pool is resized under them, down to none and back:
// every frame comes out as one thread alone makes it, and nothing hangs.
TEST(ConcurrencyPool, SetWorkerThreadsWhileConversionsRun)
{
    const Converter converter({PIX_FMT_BGR0}, false);
    const Resizer resizer = ExactResizer(1024, 600, Proc::SettingsResizer::RESIZE_BILINEAR);
    const auto source = MakeNoiseFrame(PIX_FMT_YUV420P, 1280, 720);
    auto expectedFrame = source;
    std::vector<std::uint8_t> expected;
    {
        const WorkerCount none(0);
        converter.effect->Process(expectedFrame);
        resizer.effect->Process(expectedFrame);
        expected = PlaneBytes(*expectedFrame);
    }
    const WorkerCount restore(Core::CoreManager::Instance().GetWorkerThreads());
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> conversions{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&] {
            while (!stop.load()) {
                auto frame = source;
                converter.effect->Process(frame);
                resizer.effect->Process(frame);
                mismatches += PlaneBytes(*frame) != expected ? 1 : 0;
                ++conversions;
            }
        });
    }
    for (const unsigned workers : {4u, 0u, 1u, 6u, 2u, 0u, 3u}) {
        Core::CoreManager::Instance().SetWorkerThreads(workers);
        EXPECT_EQ(Core::CoreManager::Instance().GetWorkerThreads(), workers);
        const int target = conversions.load() + 3;
        while (conversions.load() < target) {
            std::this_thread::yield();
        }
    }
    stop = true;
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

// The pool's threads stop at exit, right after a banded conversion; the process ends normally
// (ThreadSanitizer checks the joins).
TEST(ConcurrencyPool, StopsAtExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ConvertOneFrame();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Testing
} // namespace Ostrind
