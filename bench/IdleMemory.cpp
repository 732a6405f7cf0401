// Resident memory before a burst of 4K conversions, right after it (every frame and image
// released), and once the process has been idle for a while: whether the memory kept for reuse
// while frames stream goes back when they stop.
//
//   mediautil-bench-idle-memory [conversions [threads [idle seconds]]]    (300, 15, 2)
//
// Prints one line: idle_memory,<before KiB>,<after KiB>,<idle KiB>,<conversions>,<threads>,<idle s>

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
            const auto frame = Ostrind::Testing::MakeColorBarsYuv420p(3840, 2160, 1, 1, {1, 13, 1});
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
    if (!ok) {
        std::fprintf(stderr, "a conversion did not give a 3840 x 2160 image\n");
        return 1;
    }
    return 0;
}
