// SPDX-License-Identifier: MIT
// Resident memory before a burst of 4K conversions, right after it (every frame and image
// released), and once the process has been idle for a while: whether the memory kept for reuse
// while frames stream goes back when they stop. Then the late free: 24 1080p images kept past the
// pool's idle trim, as a viewer keeps pictures on screen, then released; resident memory right
// after, 2 s and 10 s later: whether what they free goes back soon although no conversion follows.
//
//   mediautil-bench-idle-memory [conversions [threads [idle seconds]]]    (300, 15, 2)
//
// Prints two lines:
//   idle_memory,<before KiB>,<after KiB>,<idle KiB>,<conversions>,<threads>,<idle s>
//   late_free,<before KiB>,<held KiB>,<released KiB>,<2 s later KiB>,<10 s later KiB>

#include "ColorBars.h"
#include "ResidentMemory.h"

#include <MediaUtil/ImageUtils.h>

#include <QImage>
#include <glog/logging.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Ostrind::Testing::ResidentKiB;

int Argument(int argc, char** argv, int index, int fallback)
{
    return argc > index ? std::atoi(argv[index]) : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    const int conversions = Argument(argc, argv, 1, 300);
    const int threads = std::max(1, Argument(argc, argv, 2, 15));
    const int idleSeconds = Argument(argc, argv, 3, 2);

    const Ostrind::Util::ImageUtils utils;
    const long before = ResidentKiB();
    std::vector<std::thread> workers;
    bool ok = true;
    std::vector<char> results(static_cast<std::size_t>(threads), 1);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Each thread converts a 4K frame of its own, as each would show its own stream.
            const auto frame = Ostrind::Testing::MakeColorBarsYuv420p(3840, 2160, 1, 1, Ostrind::Conf::kSrgb);
            for (int i = t; i < conversions; i += threads) {
                const QImage image = utils.FrameToImage(frame);
                if (image.width() != 3840) {
                    results[static_cast<std::size_t>(t)] = 0;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (const char result : results) {
        ok = ok && result != 0;
    }
    const long after = ResidentKiB();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const long idle = ResidentKiB();
    std::printf("idle_memory,%ld,%ld,%ld,%d,%d,%d\n", before, after, idle, conversions, threads, idleSeconds);

    {
        const long lateBefore = ResidentKiB();
        std::vector<QImage> shown;
        {
            const auto frame = Ostrind::Testing::MakeColorBarsYuv420p(1920, 1080, 1, 1, Ostrind::Conf::kSrgb);
            for (int i = 0; i < 24; ++i) {
                shown.push_back(utils.FrameToImage(frame));
                ok = ok && shown.back().width() == 1920;
            }
        }
        // Past the pool's idle trim, which finds nothing to give back while the images live.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const long held = ResidentKiB();
        shown.clear();
        const long released = ResidentKiB();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long soon = ResidentKiB();
        std::this_thread::sleep_for(std::chrono::seconds(8));
        std::printf("late_free,%ld,%ld,%ld,%ld,%ld\n", lateBefore, held, released, soon, ResidentKiB());
    }
    if (!ok) {
        std::fprintf(stderr, "a conversion did not give an image of the frame's width\n");
        return 1;
    }
    return 0;
}
