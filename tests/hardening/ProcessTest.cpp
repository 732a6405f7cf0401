// SPDX-License-Identifier: MIT
// The library in programs that end or fork while other threads convert: every child process ends
// on its own, without a signal, and none hangs. Children are forked straight from the test, so
// each starts with the library's tables built and the worker pool running, as in a real program.
// Not run under ThreadSanitizer, which does not follow forks from processes with threads; the fork
// storm is skipped under AddressSanitizer.

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Core/MemUtil.h>
#include <Ostrind/Framework.h>

#include <QImage>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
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
    auto frame =
        factory->CreateDataVideo(Conf::ColorSpace{1, 13, 1}, PIX_FMT_YUV420P, Conf::FrameInfo(width, height, 1, 1));
    for (std::size_t p = 0; p < frame->GetPlaneCount(); ++p) {
        const auto plane = frame->GetPlane(p);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::fill_n(plane.data + static_cast<std::int64_t>(row) * plane.stride, plane.rowBytes,
                        static_cast<std::uint8_t>(row * 3 + p * 50));
        }
    }
    return frame;
}

// How the children of one run ended.
struct Outcomes {
    int clean = 0;   // exit status 0
    int failed = 0;  // another exit status
    int crashed = 0; // ended by a signal
    int hung = 0;    // still running at the deadline, then killed
};

std::string Describe(const Outcomes& o)
{
    return std::to_string(o.clean) + " clean, " + std::to_string(o.failed) + " failed, " + std::to_string(o.crashed) +
           " crashed, " + std::to_string(o.hung) + " hung";
}

// Waits for the child until the deadline and counts how it ended.
void Reap(pid_t child, std::chrono::steady_clock::time_point deadline, Outcomes& outcomes)
{
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            break;
        }
        if (done < 0) {
            ++outcomes.failed;
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ++outcomes.hung;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (WIFSIGNALED(status)) {
        ++outcomes.crashed;
    } else if (WEXITSTATUS(status) != 0) {
        ++outcomes.failed;
    } else {
        ++outcomes.clean;
    }
}

// Threads that convert until told to stop.
class Converters {
public:
    Converters(int threads, std::uint32_t width, std::uint32_t height) : m_frame(NewYuvFrame(width, height))
    {
        for (int t = 0; t < threads; ++t) {
            m_threads.emplace_back([this] {
                const ImageUtils utils;
                while (!m_stop.load(std::memory_order_relaxed)) {
                    const QImage image = utils.FrameToImage(m_frame);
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
// destroyed under the converting threads, which must neither crash nor read freed settings.
TEST(ExitRace, ExitingWhileThreadsConvertEndsCleanly)
{
    constexpr int kRuns = 30;
    Outcomes outcomes;
    for (int run = 0; run < kRuns; ++run) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Leaked on purpose: the threads convert on through exit, as a detached thread would.
            auto* converters = new Converters(3, 640, 360);
            converters->WaitForConversions(2);
            std::exit(0);
        }
        Reap(child, std::chrono::steady_clock::now() + kChildDeadline, outcomes);
    }
    EXPECT_EQ(outcomes.clean, kRuns) << Describe(outcomes);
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
    Outcomes outcomes;
    for (int run = 0; run < kForks; ++run) {
        const pid_t child = fork();
        if (child == 0) {
            const ImageUtils utils;
            const QImage image = utils.FrameToImage(NewYuvFrame(1280, 720));
            _exit(image.isNull() ? 1 : 0);
        }
        if (child < 0) {
            ++outcomes.failed;
            continue;
        }
        Reap(child, std::chrono::steady_clock::now() + kChildDeadline, outcomes);
    }
    stop = true;
    for (std::thread& thread : allocators) {
        thread.join();
    }
    EXPECT_EQ(outcomes.clean, kForks) << Describe(outcomes);
}

} // namespace
} // namespace Hardening
} // namespace Ostrind
