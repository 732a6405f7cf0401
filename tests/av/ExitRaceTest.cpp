// SPDX-License-Identifier: MIT
// Programs that end while other threads show frames through the video layer or decode video: the
// exit handlers destroy static objects under those threads, which must neither crash nor hang.
// Each case runs in many child processes forked straight from the test. Not run under
// ThreadSanitizer, which does not follow forks from processes with threads.

#include "ChildProcesses.h"
#include "TestVideo.h"

#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/VideoReader.h>
#include <Ostrind/Framework.h>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Ostrind {
namespace Av {
namespace {

using ChildProcesses::Describe;
using ChildProcesses::Outcomes;
using ChildProcesses::RunChildren;
using FramePtr = boost::intrusive_ptr<Proc::IDataVideo>;

constexpr int kRuns = 30;
constexpr int kThreads = 3;

// A frame of mid-grey ramps: 8-bit samples as they are, deeper ones as 16-bit words in range.
FramePtr NewFrame(PixFmt format, const Conf::ColorSpace& colour, bool deep)
{
    const auto factory = Core::CoreManager::Instance().GetFrameFactory();
    FramePtr frame = factory->CreateDataVideo(colour, format, Conf::FrameInfo(320, 180, 1, 1));
    for (std::size_t p = 0; p < frame->GetPlaneCount(); ++p) {
        const auto plane = frame->GetPlane(p);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::uint8_t* const line = plane.data + static_cast<std::int64_t>(row) * plane.stride;
            for (std::uint64_t x = 0; x < plane.rowBytes; ++x) {
                const unsigned level = 64 + (row + x / 2) % 128;
                line[x] = deep ? static_cast<std::uint8_t>(x % 2 == 0 ? (level * 4) & 0xff : (level * 4) >> 8)
                               : static_cast<std::uint8_t>(level);
            }
        }
    }
    return frame;
}

// Runs `work` on kThreads threads until the process ends, then ends the process with std::exit
// once each thread has done it twice; status 2 at once if `work` fails. The threads are left
// running on purpose, as detached ones.
[[noreturn]] void ExitWhileThreadsRun(const std::function<bool()>& work)
{
    static std::atomic<int> done{0};
    for (int t = 0; t < kThreads; ++t) {
        std::thread([work] {
            for (;;) {
                if (!work()) {
                    _exit(2);
                }
                done.fetch_add(1);
            }
        }).detach();
    }
    while (done.load() < 2 * kThreads) {
        std::this_thread::yield();
    }
    std::exit(0);
}

// ForDisplay decodes BT.601 with the framework's converter and maps PQ through zimg: both keep
// settings and caches that must outlive the threads still using them.
TEST(ExitRace, ExitingWhileThreadsShowFramesEndsCleanly)
{
    struct Case {
        const char* name;
        FramePtr frame;
    };
    const std::vector<Case> cases = {
        {"BT.601",
         NewFrame(PIX_FMT_YUV420P,
                  Conf::ColorSpace{Conf::Primaries::SMPTE170M, Conf::Transfer::BT709, Conf::Matrix::SMPTE170M}, false)},
        {"PQ", NewFrame(PIX_FMT_YUV420P10LE,
                        Conf::ColorSpace{Conf::Primaries::BT2020, Conf::Transfer::PQ, Conf::Matrix::BT2020NCL}, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing is shown in the test's own process: a fork while the worker pool gives memory
        // back could leave AddressSanitizer's allocator locked in the child.
        const FramePtr frame = c.frame;
        const Outcomes outcomes =
            RunChildren(kRuns, [frame] { ExitWhileThreadsRun([frame] { return ForDisplay(frame) != nullptr; }); });
        EXPECT_EQ(outcomes.clean, kRuns) << Describe(outcomes);
    }
}

TEST(ExitRace, ExitingWhileThreadsDecodeEndsCleanly)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("clip.mkv");
    PreviewTest::VideoRecipe recipe;
    recipe.width = 320;
    recipe.height = 240;
    recipe.frames = 30;
    ASSERT_EQ(PreviewTest::WriteTestVideo(path, recipe), "");
    const std::string file = path.toStdString();
    const Outcomes outcomes = RunChildren(kRuns, [file] {
        ExitWhileThreadsRun([file] {
            VideoReader reader(file);
            int frames = 0;
            while (reader.Next()) {
                ++frames;
            }
            return frames > 0;
        });
    });
    EXPECT_EQ(outcomes.clean, kRuns) << Describe(outcomes);
}

} // namespace
} // namespace Av
} // namespace Ostrind
