// SPDX-License-Identifier: MIT
// The library in programs that end or fork while other threads convert: every child process ends
// on its own, without a signal, and none hangs. Children are forked straight from the test, so
// each starts with the library's tables built and the worker pool running, as in a real program.
// Not run under ThreadSanitizer, which does not follow forks from processes with threads; the fork
// storm is skipped under AddressSanitizer.

#include "ChildProcesses.h"

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Core/MemUtil.h>
#include <Ostrind/Framework.h>

#include <QImage>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define MEDIAUTIL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEDIAUTIL_TEST_ASAN 1
#endif
#endif

namespace Ostrind {
namespace Hardening {
namespace {

using Util::ImageUtils;

boost::intrusive_ptr<Proc::IDataVideo> NewYuvFrame(std::uint32_t width, std::uint32_t height)
{
    const auto factory = Core::CoreManager::Instance().GetFrameFactory();
    auto frame = factory->CreateDataVideo(Conf::kSrgb, PIX_FMT_YUV420P, Conf::FrameInfo(width, height, 1, 1));
    for (std::size_t p = 0; p < frame->GetPlaneCount(); ++p) {
        const auto plane = frame->GetPlane(p);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::fill_n(plane.data + static_cast<std::int64_t>(row) * plane.stride, plane.rowBytes,
                        static_cast<std::uint8_t>(row * 3 + p * 50));
        }
    }
    return frame;
}

using ChildProcesses::Describe;
using ChildProcesses::Outcomes;
using ChildProcesses::RunChildren;

// Whether each thread keeps one ImageUtils, or makes one for every conversion, as a worker pool
// that converts one frame per task does.
enum class Utils { PerThread, PerConversion };

// Threads that convert until told to stop.
class Converters {
public:
    Converters(int threads, std::uint32_t width, std::uint32_t height, Utils utils = Utils::PerThread)
        : m_frame(NewYuvFrame(width, height))
    {
        for (int t = 0; t < threads; ++t) {
            m_threads.emplace_back([this, utils] {
                std::optional<ImageUtils> kept;
                if (utils == Utils::PerThread) {
                    kept.emplace();
                }
                while (!m_stop.load(std::memory_order_relaxed)) {
                    const QImage image = kept ? kept->FrameToImage(m_frame) : ImageUtils().FrameToImage(m_frame);
                    m_converted.fetch_add(image.isNull() ? 0 : 1, std::memory_order_relaxed);
                }
            });
        }
    }
    ~Converters()
    {
        m_stop = true;
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }
    Converters(const Converters&) = delete;
    Converters& operator=(const Converters&) = delete;

    void WaitForConversions(int count) const
    {
        while (m_converted.load() < count) {
            std::this_thread::yield();
        }
    }

private:
    const boost::intrusive_ptr<Proc::IDataVideo> m_frame;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_converted{0};
    std::vector<std::thread> m_threads;
};

constexpr auto kChildDeadline = std::chrono::seconds(5);

// A program whose main ends while its other threads are inside FrameToImage: static objects are
// destroyed under the converting threads, which must neither crash nor read freed settings, also
// when they make an ImageUtils (and so configure a converter) for each conversion.
TEST(ExitRace, ExitingWhileThreadsConvertEndsCleanly)
{
    constexpr int kRuns = 30;
    for (const Utils utils : {Utils::PerThread, Utils::PerConversion}) {
        SCOPED_TRACE(utils == Utils::PerThread ? "one ImageUtils per thread" : "one ImageUtils per conversion");
        const Outcomes outcomes = RunChildren(
            kRuns,
            [utils] {
                // Leaked on purpose: the threads convert on through exit, as a detached thread would.
                auto* converters = new Converters(3, 640, 360, utils);
                converters->WaitForConversions(2);
                std::exit(0);
            },
            kChildDeadline);
        EXPECT_EQ(outcomes.clean, kRuns) << Describe(outcomes);
    }
}

// Forks while many threads convert and allocate: whatever lock a thread held at the fork, the
// child converts a frame of its own and ends.
TEST(ForkStorm, EveryChildConvertsAndEnds)
{
#ifdef MEDIAUTIL_TEST_ASAN
    // Its own allocator's locks are not held across fork: a child may hang in malloc, whatever the
    // framework does (and the block cache keeps nothing in that build).
    GTEST_SKIP() << "AddressSanitizer's allocator does not survive a fork while other threads allocate";
#endif
    constexpr int kForks = 100;
    const Converters converters(12, 320, 240);
    std::atomic<bool> stop{false};
    std::vector<std::thread> allocators;
    for (int t = 0; t < 4; ++t) {
        allocators.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
                void* const block = Core::MemUtil::AllocateAligned(std::size_t{2} << 20, 64);
                Core::MemUtil::FreeAlighed(block);
            }
        });
    }
    converters.WaitForConversions(20);
    const Outcomes outcomes = RunChildren(
        kForks,
        [] {
            const ImageUtils utils;
            const QImage image = utils.FrameToImage(NewYuvFrame(1280, 720));
            _exit(image.isNull() ? 1 : 0);
        },
        kChildDeadline);
    stop = true;
    for (std::thread& thread : allocators) {
        thread.join();
    }
    EXPECT_EQ(outcomes.clean, kForks) << Describe(outcomes);
}

} // namespace
} // namespace Hardening
} // namespace Ostrind
