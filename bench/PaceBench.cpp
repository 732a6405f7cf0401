// SPDX-License-Identifier: MIT
// The worker pool at the pace frames really come: a player's one frame per 16 ms (time and
// processor time against one thread), a new decoded frame each call against a memcpy of the
// picture, and every core taken by processes that all convert (pool against none). Prints its own
// table; rounds are interleaved, each figure is a median over the rounds, its spread the lowest and
// highest round.
//
//   mediautil-bench-pace [ROUNDS]

#include "BenchSupport.h"
#include "ColorBars.h"

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Framework.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ostrind::Bench::FrameSize;
using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;

constexpr FrameSize k1080p{1920, 1080};
constexpr auto kPeriod = std::chrono::milliseconds(16);

double ProcessCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Load()
{
    std::ifstream file("/proc/loadavg");
    std::string a, b, c;
    file >> a >> b >> c;
    return a + " " + b + " " + c;
}

void SetPool(bool on, unsigned budget)
{
    Ostrind::Core::CoreManager::Instance().SetWorkerThreads(on ? budget : 0);
}

// One conversion's time and the processor time the process spent on it, workers included (what
// they spin afterwards too: measured until the next frame's turn).
struct Cost {
    double ms = 0;
    double cpuMs = 0;
};

// Frames shown at a player's pace: one every 16 ms, the time of each conversion and the process's
// processor time over the whole period, per frame.
Cost Paced(const Ostrind::Util::ImageUtils& utils, const FramePtr& frame, int frames)
{
    std::vector<double> times;
    Clock::time_point next = Clock::now() + kPeriod;
    std::this_thread::sleep_until(next);
    const double cpuStart = ProcessCpuMs();
    for (int i = 0; i < frames; ++i) {
        const Clock::time_point start = Clock::now();
        const QImage image = utils.FrameToImage(frame);
        times.push_back(Ms(Clock::now() - start));
        next += kPeriod;
        std::this_thread::sleep_until(next);
    }
    return {Median(times), (ProcessCpuMs() - cpuStart) / frames};
}

// Frames one after another; `sources` are taken in turn (one: a recycled picture; many: a new
// decoded frame each call, out of the caches).
Cost BackToBack(const Ostrind::Util::ImageUtils& utils, const std::vector<FramePtr>& sources, int calls)
{
    std::vector<double> times;
    const double cpuStart = ProcessCpuMs();
    for (int i = 0; i < calls; ++i) {
        const Clock::time_point start = Clock::now();
        const QImage image = utils.FrameToImage(sources[static_cast<std::size_t>(i) % sources.size()]);
        times.push_back(Ms(Clock::now() - start));
    }
    return {Median(times), (ProcessCpuMs() - cpuStart) / calls};
}

double MemcpyMs(int calls)
{
    const std::size_t bytes = Ostrind::Bench::PackedBytes(k1080p, 4);
    std::vector<std::uint8_t> source(bytes, 0x5a);
    std::vector<std::uint8_t> destination(bytes, 0);
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        const Clock::time_point start = Clock::now();
        std::memcpy(destination.data(), source.data(), bytes);
        times.push_back(Ms(Clock::now() - start));
        source[static_cast<std::size_t>(i) % bytes] ^= destination[bytes - 1];
    }
    return Median(times);
}

// Every core taken: as many processes as cores, each converting 1080p frames back to back for
// `seconds`, all pooled or all on one thread; the frames they converted in all.
long FullMachine(bool pool, unsigned cores, double seconds)
{
    std::vector<pid_t> children;
    std::vector<int> pipes;
    for (unsigned i = 0; i < cores; ++i) {
        int fds[2];
        if (pipe(fds) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            SetPool(pool, cores);
            const Ostrind::Util::ImageUtils utils;
            const FramePtr frame =
                Ostrind::Testing::MakeColorBarsYuv420p(k1080p.width, k1080p.height, 1, 1, Ostrind::Bench::kSrgb);
            const Clock::time_point end =
                Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            long count = 0;
            while (Clock::now() < end) {
                const QImage image = utils.FrameToImage(frame);
                ++count;
            }
            const ssize_t written = write(fds[1], &count, sizeof count);
            _exit(written == sizeof count ? 0 : 1);
        }
        close(fds[1]);
        children.push_back(child);
        pipes.push_back(fds[0]);
    }
    long total = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        long count = 0;
        if (read(pipes[i], &count, sizeof count) == sizeof count) {
            total += count;
        }
        close(pipes[i]);
        waitpid(children[i], nullptr, 0);
    }
    return total;
}

struct Series {
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    double Median() const { return ::Median(values); }
    double Low() const { return *std::min_element(values.begin(), values.end()); }
    double High() const { return *std::max_element(values.begin(), values.end()); }
};

void Row(const char* what, const Series& ratio, const char* goal, bool pass)
{
    std::printf("| %s | 1920x1080 | %.3f | %.3f–%.3f | %s | %s |\n", what, ratio.Median(), ratio.Low(), ratio.High(),
                goal, pass ? "yes" : "**no**");
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const unsigned budget = std::max(1u, Ostrind::Core::ThreadBudget());
    const Ostrind::Util::ImageUtils utils;
    const FramePtr recycled =
        Ostrind::Testing::MakeColorBarsYuv420p(k1080p.width, k1080p.height, 1, 1, Ostrind::Bench::kSrgb);
    // 24 frames of 3 MB: more than the last-level cache, as a decoder's frame pool cycles.
    std::vector<FramePtr> decoded;
    for (int i = 0; i < 24; ++i) {
        decoded.push_back(Ostrind::Bench::MakePatternFrame(Ostrind::PIX_FMT_YUV420P, k1080p));
    }
    const std::string loadStart = Load();
    Series pacedTime, pacedCpu, freshVsMemcpy, recycledVsMemcpy, freshVsOne, fullMachine;
    std::vector<double> pacedPoolMs, pacedOneMs, pacedPoolCpu, pacedOneCpu, freshPoolMs, memcpyMs;
    for (int round = 0; round < rounds; ++round) {
        Cost paced[2], fresh[2], again[2];
        // Alternate which side goes first, so that drift hits both.
        for (int k = 0; k < 2; ++k) {
            const bool pool = (round + k) % 2 == 0;
            SetPool(pool, budget);
            BackToBack(utils, {recycled}, 20);
            again[pool] = BackToBack(utils, {recycled}, 200);
            fresh[pool] = BackToBack(utils, decoded, 240);
            paced[pool] = Paced(utils, recycled, 60);
        }
        const double copy = MemcpyMs(100);
        pacedTime.Add(paced[1].ms / paced[0].ms);
        pacedCpu.Add(paced[1].cpuMs / paced[0].cpuMs);
        freshVsMemcpy.Add(fresh[1].ms / copy);
        freshVsOne.Add(fresh[1].ms / fresh[0].ms);
        recycledVsMemcpy.Add(again[1].ms / copy);
        pacedPoolMs.push_back(paced[1].ms);
        pacedOneMs.push_back(paced[0].ms);
        pacedPoolCpu.push_back(paced[1].cpuMs);
        pacedOneCpu.push_back(paced[0].cpuMs);
        freshPoolMs.push_back(fresh[1].ms);
        memcpyMs.push_back(copy);
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const long pooled = FullMachine(true, cores, 1.0);
        const long alone = FullMachine(false, cores, 1.0);
        fullMachine.Add(alone > 0 ? static_cast<double>(pooled) / static_cast<double>(alone) : 0);
    }
    SetPool(true, budget);
    std::printf("== the pool at a player's pace (%u workers, %d rounds, interleaved; load %s at the start, %s at the "
                "end)\n\n",
                budget, rounds, loadStart.c_str(), Load().c_str());
    std::printf("| row | size | ratio | spread | goal | pass |\n|---|---|---|---|---|---|\n");
    Row("17 paced: time per frame, pooled / one thread, one frame every 16 ms", pacedTime, "<= 0.5",
        pacedTime.Median() <= 0.5);
    Row("17 paced: processor time per frame, pooled / one thread", pacedCpu, "<= 1.3", pacedCpu.Median() <= 1.3);
    Row("17 new frame each call: pooled / one-thread memcpy of the picture", freshVsMemcpy, "<= 0.5",
        freshVsMemcpy.Median() <= 0.5);
    Row("17 new frame each call: pooled / one thread", freshVsOne, "—", true);
    Row("17 recycled frame back to back: pooled / one-thread memcpy", recycledVsMemcpy, "—", true);
    Row("17 every core busy converting (one process per core): frames pooled / without the pool", fullMachine, ">= 1.0",
        fullMachine.Median() >= 1.0);
    std::printf("\nPaced, median per frame: pooled %.3f ms (%.3f ms of processor time), one thread %.3f ms (%.3f ms); "
                "new frame each call pooled %.3f ms; memcpy of the 8.3 MB picture %.3f ms\n",
                Median(pacedPoolMs), Median(pacedPoolCpu), Median(pacedOneMs), Median(pacedOneCpu), Median(freshPoolMs),
                Median(memcpyMs));
    return 0;
}
