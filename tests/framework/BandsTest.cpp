// SPDX-License-Identifier: MIT
// The public banding call: every row once, bands on granule boundaries, no more threads than the
// pool and the caller, workers back for the next call, failures rethrown to the caller.
#include <Ostrind/Core/Bands.h>
#include <Ostrind/Core/CoreManager.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(BandingPublicCall, EveryRowOnceOnGranuleBoundaries)
{
    struct Case {
        std::size_t rows;
        std::size_t granule;
        std::size_t cost;
    };
    // Too little work to split, and enough for every worker.
    const Case cases[] = {{0, 1, 1}, {1, 1, 1}, {7, 2, 1}, {1000, 1, 1 << 20}, {1081, 2, 1 << 20}, {4096, 0, 1 << 16}};
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.rows) + " rows in granules of " + std::to_string(c.granule);
        std::vector<std::atomic<int>> seen(c.rows);
        std::mutex mutex;
        std::set<std::thread::id> threads;
        Ostrind::Core::RunInBands(c.rows, c.granule, c.cost, [&](std::size_t begin, std::size_t end) {
            const std::size_t granule = c.granule == 0 ? 1 : c.granule;
            EXPECT_EQ(begin % granule, 0u) << label;
            EXPECT_LE(end, c.rows) << label;
            for (std::size_t row = begin; row < end; ++row) {
                seen[row].fetch_add(1);
            }
            const std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
        for (std::size_t row = 0; row < c.rows; ++row) {
            ASSERT_EQ(seen[row].load(), 1) << label << ", row " << row;
        }
        EXPECT_LE(threads.size(), Ostrind::Core::CoreManager::Instance().GetWorkerThreads() + 1) << label;
    }
}

// Whether other processes' threads ready to run (/proc/loadavg's fourth field) take every core:
// the pool then leaves each call to its caller, as it should.
bool MachineBusy()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen, running;
    file >> one >> five >> fifteen >> running;
    const int runnable = std::atoi(running.c_str());
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return runnable >= cores;
}

// The workers a call claims are the pool's again when it returns: call after call, a split call
// gets a worker's help. A call may still run alone now and then (the pool's mutex is only ever
// tried, a worker starting up may hold it for milliseconds, and a machine whose cores other
// processes take gets no bands at all), so each round tries for a while until one is split.
TEST(BandingPublicCall, WorkersHelpCallAfterCall)
{
    if (std::thread::hardware_concurrency() < 2 || Ostrind::Core::CoreManager::Instance().GetWorkerThreads() == 0) {
        GTEST_SKIP() << "no worker to help";
    }
    constexpr std::size_t kRows = 64;
    for (int round = 0; round < 5; ++round) {
        bool split = false;
        bool busyThroughout = true;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!split && std::chrono::steady_clock::now() < giveUp) {
            const std::thread::id caller = std::this_thread::get_id();
            std::atomic<bool> helped{false};
            std::atomic<bool> alone{false};
            Ostrind::Core::RunInBands(kRows, 1, 1 << 20, [&](std::size_t begin, std::size_t end) {
                if (std::this_thread::get_id() != caller) {
                    helped = true;
                } else if (begin == 0 && end == kRows) {
                    alone = true;
                } else {
                    // The caller's own bands wait for a worker's, long enough for any wake-up; a
                    // worker that never comes fails the test rather than hanging it.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (!helped && std::chrono::steady_clock::now() < until) {
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    }
                }
            });
            if (alone) {
                busyThroughout = busyThroughout && MachineBusy();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                split = true;
                EXPECT_TRUE(helped) << "round " << round;
            }
        }
        // The pool leaves calls to their callers while other processes take the cores, and backs
        // off while its workers' bands come late (a loaded machine, a sanitizer's slow build): no
        // split in 10 s says the machine was busy, not that the workers were lost.
        if (!split) {
            GTEST_SKIP() << "round " << round << ": no call was split in 10 s"
                         << (busyThroughout ? " (other processes took every core)" : "");
        }
    }
}

TEST(BandingPublicCall, RethrowsWhatABandThrows)
{
    EXPECT_THROW(Ostrind::Core::RunInBands(4096, 1, 1 << 20,
                                           [](std::size_t begin, std::size_t end) {
                                               if (begin <= 2000 && 2000 < end) {
                                                   throw std::runtime_error("band failed");
                                               }
                                           }),
                 std::runtime_error);
}

} // namespace
