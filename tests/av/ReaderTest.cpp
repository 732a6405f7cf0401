// SPDX-License-Identifier: MIT
// The video reader on videos made here with FFmpeg's encoders: the frame at a time is FFmpeg's own
// (the first at or after it, decoded from the start) in every container, damage is skipped and
// counted, truncated files say so, and pipes read forward.

#include "AvTestSupport.h"
#include "TestVideo.h"

#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/VideoReader.h>
#include <Ostrind/Core/CoreManager.h>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/log.h>
}

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace Conf = Ostrind::Conf;

using Ostrind::Av::DecodedFrame;
using Ostrind::Av::VideoReader;
using PreviewTest::VideoRecipe;
using ::testing::HasSubstr;

// A frame as a test tells it apart: the number it shows and its time.
struct Shown {
    int number = -1;
    double time = -1;
};

bool operator==(const Shown& a, const Shown& b)
{
    return a.number == b.number && std::abs(a.time - b.time) < 1e-6;
}

std::ostream& operator<<(std::ostream& out, const Shown& shown)
{
    return out << "frame " << shown.number << " at " << shown.time << " s";
}

Shown Of(const DecodedFrame& decoded)
{
    const auto& frame = static_cast<const Ostrind::Proc::IDataVideo&>(*decoded.frame);
    const Ostrind::Proc::Details::PlaneTemplate<1> luma = frame.GetPlane(0);
    return {PreviewTest::NumberShown(luma.data, luma.stride, static_cast<int>(frame.GetFrameInfo().width),
                                     static_cast<int>(frame.GetFrameInfo().height)),
            decoded.time};
}

// Every frame as FFmpeg decodes the file from its start, with its time from the stream's first.
std::vector<Shown> ReferenceFrames(const QString& path)
{
    AvTest::Decoder decoder(path);
    const AVStream& stream = decoder.Stream();
    const std::int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
    const double step = 1 / av_q2d(av_guess_frame_rate(nullptr, const_cast<AVStream*>(&stream), nullptr));
    std::vector<Shown> frames;
    while (const AvTest::AvFramePtr frame = decoder.Next()) {
        // MPEG-PS leaves some time stamps out: one frame after the last.
        const double time = frame->best_effort_timestamp != AV_NOPTS_VALUE
                                ? static_cast<double>(frame->best_effort_timestamp - start) * av_q2d(stream.time_base)
                            : frames.empty() ? 0
                                             : frames.back().time + step;
        frames.push_back(
            {PreviewTest::NumberShown(frame->data[0], frame->linesize[0], frame->width, frame->height), time});
    }
    return frames;
}

// FFmpeg's frame at a time: the first at or after it.
Shown FrameAtOrAfter(const std::vector<Shown>& frames, double time)
{
    const auto found =
        std::find_if(frames.begin(), frames.end(), [time](const Shown& frame) { return frame.time >= time - 1e-6; });
    return found != frames.end() ? *found : Shown{};
}

class Reader : public ::testing::Test {
protected:
    QString PathOf(const QString& name) const { return m_dir.filePath(name); }
    std::string StdPath(const QString& name) const { return PathOf(name).toStdString(); }

    void Make(const QString& name, const VideoRecipe& recipe) const
    {
        ASSERT_EQ(PreviewTest::WriteTestVideo(PathOf(name), recipe), "") << name.toStdString();
    }

    QTemporaryDir m_dir;
};

VideoRecipe Numbered(const char* container, const char* codec, int frames, int gop, int bFrames)
{
    VideoRecipe recipe;
    recipe.container = container;
    recipe.codec = codec;
    recipe.width = 96;
    recipe.height = 64;
    recipe.frames = frames;
    recipe.gopSize = gop;
    recipe.maxBFrames = bFrames;
    recipe.numbered = true;
    if (std::string(codec) == "libx264") {
        recipe.codecOptions = "preset=ultrafast";
    }
    return recipe;
}

struct Clip {
    const char* name;
    VideoRecipe recipe;
};

// Times inside the first group of pictures, between frames, on frames, near the end, forwards
// and backwards: each seek has to find FFmpeg's frame and its time.
TEST_F(Reader, FrameAtATimeIsFfmpegsInEveryContainer)
{
    const Clip clips[] = {
        // A broadcast-like stream: one key frame every 10 s, which the demuxer cannot find by index.
        {"gop250.ts", Numbered("mpegts", "libx264", 300, 250, 0)},
        {"gop12.ts", Numbered("mpegts", "mpeg2video", 60, 12, 2)},
        {"gop12.mpg", Numbered("vob", "mpeg2video", 60, 12, 2)},
        {"bframes.mp4", Numbered("mp4", "libx264", 100, 25, 3)},
        {"bframes.mkv", Numbered("matroska", "mpeg2video", 100, 25, 2)},
    };
    const double fractions[] = {0, 0.139, 0.5, 0.95, 0.71, 0.3, 0.0101, 0.6667};
    for (const Clip& clip : clips) {
        SCOPED_TRACE(clip.name);
        Make(clip.name, clip.recipe);
        const std::vector<Shown> reference = ReferenceFrames(PathOf(clip.name));
        ASSERT_EQ(reference.size(), static_cast<std::size_t>(clip.recipe.frames));
        VideoReader reader(StdPath(clip.name));
        const double duration = reference.back().time;
        std::vector<double> times;
        for (const double fraction : fractions) {
            times.push_back(fraction * duration);
        }
        // Exactly on a frame, and just after the key frame of the second group of pictures.
        times.push_back(reference[static_cast<std::size_t>(clip.recipe.gopSize)].time);
        times.push_back(reference[static_cast<std::size_t>(clip.recipe.gopSize)].time + 0.001);
        for (const double time : times) {
            SCOPED_TRACE(time);
            const DecodedFrame frame = reader.FrameAt(time);
            const Shown want = FrameAtOrAfter(reference, time);
            EXPECT_EQ(Of(frame), want);
            // Reading on goes on from there.
            const std::optional<DecodedFrame> next = reader.Next();
            ASSERT_TRUE(next.has_value());
            const auto index = static_cast<std::size_t>(want.number);
            if (index + 1 < reference.size()) {
                EXPECT_EQ(Of(*next), reference[index + 1]);
            }
        }
        EXPECT_FALSE(reader.Damage().Any());
        // Far past the end: the last group of pictures says so, without reading the whole file.
        EXPECT_THROW(reader.FrameAt(1e9), Ostrind::Av::PastEndError);
        EXPECT_EQ(Of(reader.FrameAt(duration)), reference.back());
        // Right after a seek, a time just before where it landed is the frame there, not the one
        // landed on.
        VideoReader seeking(StdPath(clip.name));
        EXPECT_EQ(Of(seeking.FrameAt(duration)), reference.back());
        const Shown before = reference[reference.size() - 2];
        EXPECT_EQ(Of(seeking.FrameAt(before.time)), before);
    }
}

// The frame on screen at a time (the last that starts at or before it) and the first from it (at
// or after it) differ between frames: at 25 fps, 1.02 is the frame at 1.00 on screen and the one
// at 1.04 next. Both with FFmpeg's frames and times, after seeks either way and reading on, where
// the frame on screen is only known from the one after it.
TEST_F(Reader, FrameShownAtAndFirstFrameFromInEveryContainer)
{
    const Clip clips[] = {
        {"shown.ts", Numbered("mpegts", "mpeg2video", 100, 12, 2)},
        {"shown.mp4", Numbered("mp4", "libx264", 100, 25, 3)},
        {"shown.mkv", Numbered("matroska", "ffv1", 100, 10, 0)},
    };
    // Between frames, on a frame, a hair before one, backwards, twice in a row, within the last
    // frame's span.
    const double times[] = {1.02, 1.04, 1.0399999, 0.5, 0.5, 0.01, 0, 2.98, 3.97, 0.3, 3.99};
    for (const Clip& clip : clips) {
        SCOPED_TRACE(clip.name);
        Make(clip.name, clip.recipe);
        const std::vector<Shown> reference = ReferenceFrames(PathOf(clip.name));
        ASSERT_EQ(reference.size(), 100u);
        auto onScreen = [&](double time) {
            std::size_t index = 0;
            while (index + 1 < reference.size() && reference[index + 1].time <= time + 1e-6) {
                ++index;
            }
            return index;
        };
        VideoReader shown(StdPath(clip.name));
        VideoReader first(StdPath(clip.name));
        for (const double time : times) {
            SCOPED_TRACE(time);
            const std::size_t index = onScreen(time);
            EXPECT_EQ(Of(shown.FrameShownAt(time)), reference[index]);
            if (index + 1 < reference.size()) {
                EXPECT_EQ(Of(*shown.Next()), reference[index + 1]);
            }
            const Shown from = FrameAtOrAfter(reference, time);
            EXPECT_EQ(Of(first.FirstFrameFrom(time)), from.number >= 0 ? from : reference.back());
            EXPECT_EQ(Of(first.FrameAt(time)), from.number >= 0 ? from : reference.back());
        }
        EXPECT_THROW(shown.FrameShownAt(4.0), Ostrind::Av::PastEndError);
        // Read on from the start, the frame on screen is found without a seek.
        VideoReader reading(StdPath(clip.name));
        EXPECT_EQ(Of(reading.FrameShownAt(0.07)), reference[1]);
        EXPECT_EQ(Of(reading.FrameShownAt(0.1)), reference[2]);
        EXPECT_EQ(Of(*reading.Next()), reference[3]);
        EXPECT_FALSE(shown.Damage().Any());
    }
}

// Reading in order gives every frame once, in presentation order, with its time.
TEST_F(Reader, NextGivesEveryFrameInOrder)
{
    Make("clip.mkv", Numbered("matroska", "mpeg2video", 30, 12, 2));
    const std::vector<Shown> reference = ReferenceFrames(PathOf("clip.mkv"));
    VideoReader reader(StdPath("clip.mkv"));
    std::vector<Shown> read;
    while (const std::optional<DecodedFrame> frame = reader.Next()) {
        read.push_back(Of(*frame));
    }
    EXPECT_EQ(read, reference);
    EXPECT_FALSE(reader.Next().has_value());
    EXPECT_FALSE(reader.Damage().Any());
}

// The decoder's threads come out of the process's thread budget: none beside the caller's with a
// budget of 0 (FFmpeg's own default would start one per core), at most the budget otherwise.
TEST_F(Reader, DecoderThreadsComeOutOfTheThreadBudget)
{
    VideoRecipe recipe = Numbered("matroska", "libx264", 12, 4, 2);
    recipe.width = 320;
    recipe.height = 240;
    Make("clip.mkv", recipe);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto threads = [] {
        // The block cache's trimmer comes and goes on its own.
        int count = 0;
        QDir tasks("/proc/self/task");
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + "/comm"));
            count += comm.open(QIODevice::ReadOnly) && comm.readLine().trimmed() == "ostrind-trim" ? 0 : 1;
        }
        return count;
    };
    const auto decodedWith = [&](unsigned budget) {
        Ostrind::Core::CoreManager::Instance().SetWorkerThreads(budget);
        const int before = threads();
        VideoReader reader(StdPath("clip.mkv"));
        for (int i = 0; i < 6 && reader.Next(); ++i) {
        }
        return threads() - before;
    };
    EXPECT_EXIT(std::exit(decodedWith(0) == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            const int started = decodedWith(3);
            std::exit(started >= 1 && started <= 3 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Looking over frames cheaply: the frames no other refers to (MPEG-2's B-frames) are stepped over,
// the ones given are FFmpeg's own at their times, nothing counts as lost, and Next goes on after.
TEST_F(Reader, NextReferenceFrameStepsOverUnreferencedFrames)
{
    Make("clip.mkv", Numbered("matroska", "mpeg2video", 30, 12, 2));
    const std::vector<Shown> reference = ReferenceFrames(PathOf("clip.mkv"));
    VideoReader reader(StdPath("clip.mkv"));
    std::vector<Shown> looked;
    for (int i = 0; i < 6; ++i) {
        const std::optional<DecodedFrame> frame = reader.NextReferenceFrame();
        ASSERT_TRUE(frame.has_value());
        looked.push_back(Of(*frame));
    }
    // I and P frames, every third with two B-frames between: frames 0, 3, 6, ...
    for (std::size_t i = 0; i < looked.size(); ++i) {
        ASSERT_LT(3 * i, reference.size());
        EXPECT_EQ(looked[i], reference[3 * i]) << i;
    }
    const std::optional<DecodedFrame> after = reader.Next();
    ASSERT_TRUE(after.has_value());
    EXPECT_GT(after->time, looked.back().time);
    while (reader.Next()) {
    }
    EXPECT_FALSE(reader.Damage().Any());
}

TEST_F(Reader, StreamFacts)
{
    VideoRecipe recipe = Numbered("mp4", "libx264", 50, 25, 0);
    recipe.sarNum = 12;
    recipe.sarDen = 11;
    recipe.primaries = Conf::Primaries::BT709;
    recipe.transfer = Conf::Transfer::BT709;
    recipe.matrix = Conf::Matrix::BT709;
    recipe.fullRange = true;
    std::array<std::int32_t, 9> matrix{};
    av_display_rotation_set(matrix.data(), 90);
    recipe.displayMatrix = matrix;
    Make("facts.mp4", recipe);
    const VideoReader reader(StdPath("facts.mp4"));
    const Ostrind::Av::StreamInfo& info = reader.Info();
    EXPECT_EQ(info.width, 96u);
    EXPECT_EQ(info.height, 64u);
    EXPECT_EQ(info.aspectNum, 12u);
    EXPECT_EQ(info.aspectDen, 11u);
    EXPECT_EQ(info.orientation, (Ostrind::Av::Orientation{90, false}));
    EXPECT_EQ(info.colorSpace, (Conf::ColorSpace{Conf::Primaries::BT709, Conf::Transfer::BT709, Conf::Matrix::BT709}));
    EXPECT_TRUE(info.fullRange);
    EXPECT_TRUE(info.rangeTagged);
    ASSERT_TRUE(info.duration.has_value());
    EXPECT_NEAR(*info.duration, 2.0, 0.05);
    ASSERT_TRUE(info.frameRate.has_value());
    EXPECT_NEAR(*info.frameRate, 25, 1e-9);
    EXPECT_EQ(info.frameCount, std::optional<std::uint64_t>(50));
    EXPECT_EQ(info.codec, "h264");
    EXPECT_TRUE(info.seekable);
    EXPECT_FALSE(info.dolbyVision.has_value());
}

// A stream's mastering display and content light levels are its facts, and travel with each frame
// (where tone mapping looks for the content's peak), also after a seek.
TEST_F(Reader, HdrMetadataOfTheStreamTravelsWithItsFrames)
{
    VideoRecipe recipe = Numbered("matroska", "ffv1", 10, 5, 0);
    recipe.primaries = Conf::Primaries::BT2020;
    recipe.matrix = Conf::Matrix::BT2020NCL;
    recipe.transfer = Conf::Transfer::PQ;
    recipe.masteringPeak = 4000;
    recipe.maxContentLight = 1500;
    recipe.maxFrameAverageLight = 400;
    Make("hdr.mkv", recipe);
    VideoReader reader(StdPath("hdr.mkv"));
    const Ostrind::Av::HdrMetadata& hdr = reader.Info().hdr;
    EXPECT_EQ(hdr.masteringMaxLuminance, std::optional<double>(4000));
    ASSERT_TRUE(hdr.masteringMinLuminance.has_value());
    EXPECT_NEAR(*hdr.masteringMinLuminance, 0.005, 1e-9);
    EXPECT_EQ(hdr.maxContentLight, std::optional<double>(1500));
    EXPECT_EQ(hdr.maxFrameAverageLight, std::optional<double>(400));
    for (const double time : {0.0, 0.3}) {
        const std::optional<Ostrind::Av::FrameFacts> facts = Ostrind::Av::GetFrameFacts(*reader.FrameAt(time).frame);
        ASSERT_TRUE(facts.has_value());
        EXPECT_EQ(facts->hdr.masteringMaxLuminance, std::optional<double>(4000));
        EXPECT_EQ(facts->hdr.maxContentLight, std::optional<double>(1500));
    }
}

// One packet the decoder cannot decode is skipped and counted; the frames around it are read.
TEST_F(Reader, UndecodablePacketIsSkippedAndCounted)
{
    ASSERT_EQ(PreviewTest::WriteVideoWithBrokenFrame(PathOf("broken.nut"), 6, 2), "");
    {
        VideoReader reader(StdPath("broken.nut"));
        std::vector<double> times;
        while (const std::optional<DecodedFrame> frame = reader.Next()) {
            times.push_back(frame->time);
        }
        EXPECT_THAT(times, ::testing::ElementsAre(0, 0.04, 0.12, 0.16, 0.2));
        EXPECT_EQ(reader.Damage().skippedPackets, 1u);
    }
    // The time of the lost frame gives the next one.
    VideoReader reader(StdPath("broken.nut"));
    EXPECT_DOUBLE_EQ(reader.FrameAt(0.08).time, 0.12);
    EXPECT_DOUBLE_EQ(reader.FrameAt(0.04).time, 0.04);
    EXPECT_EQ(reader.Damage().skippedPackets, 1u);
}

// Damage a decoder or demuxer steps over without an error still counts: every one of the 50
// frames is read, skipped or counted missing.
TEST_F(Reader, FramesLostSilentlyAreCounted)
{
    VideoRecipe recipe;
    recipe.container = "avi";
    recipe.codec = "mjpeg";
    recipe.pixelFormat = "yuvj420p";
    recipe.fullRange = true;
    recipe.frames = 50;
    Make("clip.avi", recipe);
    QFile file(PathOf("clip.avi"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    // Garbage over the middle of frame 25 (JPEG start markers count the frames) and past it.
    using Index = decltype(bytes.size());
    Index at = -1;
    for (int frame = 0; frame <= 25; ++frame) {
        at = bytes.indexOf(QByteArray::fromHex("ffd8"), at + 1);
        ASSERT_GE(at, 0);
    }
    for (Index i = 0; i < 1000 && at + 300 + i < bytes.size(); ++i) {
        bytes[at + 300 + i] = static_cast<char>(i * 37);
    }
    QFile damaged(PathOf("damaged.avi"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(bytes);
    damaged.close();
    VideoReader reader(StdPath("damaged.avi"));
    std::uint64_t frames = 0;
    while (reader.Next()) {
        ++frames;
    }
    const Ostrind::Av::DamageCount damage = reader.Damage();
    EXPECT_LT(frames, 50u);
    EXPECT_EQ(frames + damage.skippedPackets + damage.missingFrames, 50u);
}

// Every packet broken: no frame at all, which is what the error says.
TEST_F(Reader, NoDecodableFrameSaysSo)
{
    ASSERT_EQ(PreviewTest::WriteVideoWithBrokenFrame(PathOf("one.nut"), 1, 0), "");
    VideoReader reader(StdPath("one.nut"));
    try {
        reader.FrameAt(0);
        FAIL() << "no error";
    } catch (const Ostrind::Av::NoFrameError& error) {
        EXPECT_THAT(error.what(), HasSubstr("no frame could be decoded"));
    }
}

// Files cut short: before the first whole frame, and an MP4 whose index (at its end) was never
// written. Cut in the middle of the frames, the frames before the cut are read.
TEST_F(Reader, TruncatedFilesSayWhatIsWrong)
{
    Make("whole.mkv", Numbered("matroska", "mpeg2video", 20, 10, 0));
    Make("whole.mp4", Numbered("mp4", "libx264", 20, 10, 0));
    VideoRecipe fastStart = Numbered("mp4", "libx264", 40, 5, 0);
    fastStart.muxerOptions = "movflags=+faststart";
    Make("faststart.mp4", fastStart);
    auto cut = [this](const QString& from, const QString& to, double fraction, qint64 bytes = -1) {
        QFile file(PathOf(from));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray all = file.readAll();
        QFile out(PathOf(to));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(all.left(bytes >= 0 ? bytes : static_cast<qint64>(all.size() * fraction)));
    };
    QFile whole(PathOf("whole.mkv"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    // The first cluster's ID: the frames follow it.
    const qint64 cluster = bytes.indexOf(QByteArray::fromHex("1f43b675"));
    ASSERT_GT(cluster, 0);
    // The Matroska header and the start of the first cluster, no whole frame.
    cut("whole.mkv", "trunc.mkv", 0, cluster + 12);
    cut("whole.mp4", "half.mp4", 0.5);
    cut("faststart.mp4", "half-faststart.mp4", 0.75);

    try {
        VideoReader reader(StdPath("trunc.mkv"));
        reader.FrameAt(0);
        FAIL() << "no error";
    } catch (const Ostrind::Av::NoFrameError& error) {
        EXPECT_THAT(error.what(), HasSubstr("trunc.mkv: no frame could be decoded"));
    }
    try {
        VideoReader reader(StdPath("half.mp4"));
        FAIL() << "no error";
    } catch (const Ostrind::Av::NoFrameError& error) {
        EXPECT_THAT(error.what(), HasSubstr("half.mp4 is an incomplete MP4 file"));
    }
    VideoReader reader(StdPath("half-faststart.mp4"));
    int frames = 0;
    while (reader.Next()) {
        ++frames;
    }
    EXPECT_GT(frames, 5);
    EXPECT_LT(frames, 40);
}

// Standard input as a pipe: the first frame, frames in order and times ahead work; going back
// says why it needs a file.
TEST_F(Reader, StandardInputReadsForward)
{
    Make("clip.mkv", Numbered("matroska", "mpeg2video", 30, 12, 2));
    const std::vector<Shown> reference = ReferenceFrames(PathOf("clip.mkv"));
    QFile file(PathOf("clip.mkv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const int savedInput = dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    ASSERT_EQ(dup2(pipeEnds[0], STDIN_FILENO), STDIN_FILENO);
    close(pipeEnds[0]);
    std::thread writer([&] {
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t written =
                write(pipeEnds[1], bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (written <= 0) {
                break;
            }
            done += written;
        }
        close(pipeEnds[1]);
    });
    {
        VideoReader reader("-");
        EXPECT_FALSE(reader.Info().seekable);
        EXPECT_EQ(reader.Name(), "standard input");
        EXPECT_EQ(Of(reader.FrameAt(0)), reference[0]);
        EXPECT_EQ(Of(*reader.Next()), reference[1]);
        EXPECT_EQ(Of(reader.FrameAt(0.5)), FrameAtOrAfter(reference, 0.5));
        try {
            reader.FrameAt(0.1);
            ADD_FAILURE() << "no error";
        } catch (const Ostrind::Av::NotSeekableError& error) {
            EXPECT_THAT(error.what(), HasSubstr("standard input cannot go back to 00:00:00.100"));
            EXPECT_THAT(error.what(), HasSubstr("give a file"));
        }
        int rest = 0;
        while (reader.Next()) {
            ++rest;
        }
        EXPECT_EQ(rest, static_cast<int>(reference.size()) - 14);
    }
    writer.join();
    ASSERT_EQ(dup2(savedInput, STDIN_FILENO), STDIN_FILENO);
    close(savedInput);
}

// A caller's own reads (bytes it took from a pipe to tell what it holds, then the rest): forward
// only, as a pipe.
TEST_F(Reader, CallersReadsReadForward)
{
    Make("clip.mkv", Numbered("matroska", "mpeg2video", 30, 12, 2));
    const std::vector<Shown> reference = ReferenceFrames(PathOf("clip.mkv"));
    auto source = [this](const QString& name) {
        QFile file(PathOf(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        auto bytes = std::make_shared<QByteArray>(file.readAll());
        auto at = std::make_shared<std::size_t>(0);
        // Small reads, as a pipe gives them.
        return [bytes, at](std::uint8_t* buffer, std::size_t size) -> long {
            const std::size_t count = std::min({size, std::size_t{777}, static_cast<std::size_t>(bytes->size()) - *at});
            std::memcpy(buffer, bytes->constData() + *at, count);
            *at += count;
            return static_cast<long>(count);
        };
    };
    VideoReader reader(source("clip.mkv"), "the pipe");
    EXPECT_FALSE(reader.Info().seekable);
    EXPECT_EQ(Of(*reader.Next()), reference[0]);
    EXPECT_EQ(Of(reader.FrameAt(0.3)), FrameAtOrAfter(reference, 0.3));
    EXPECT_THROW(reader.FrameAt(0), Ostrind::Av::NotSeekableError);
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// What a reader says of an input it opens and reads to the end: the type of its error and the error.
std::string Verdict(const std::string& path, const Ostrind::Av::ReaderOptions& options = {})
{
    try {
        VideoReader reader(path, options);
        while (reader.Next()) {
        }
        return "read";
    } catch (const Ostrind::Av::UnknownFormatError& error) {
        return std::string("unknown: ") + error.what();
    } catch (const Ostrind::Av::NoFrameError& error) {
        return std::string("no frame: ") + error.what();
    } catch (const Ostrind::Av::TooLargeError& error) {
        return std::string("too large: ") + error.what();
    } catch (const Ostrind::Av::UnsupportedVideoError& error) {
        return std::string("unsupported: ") + error.what();
    } catch (const Ostrind::Av::VideoInputError& error) {
        return std::string("input: ") + error.what();
    } catch (const std::bad_alloc&) {
        return "out of memory";
    }
}

TEST_F(Reader, RefusesInOneLineTyped)
{
    ASSERT_EQ(PreviewTest::WriteAudioOnly(PathOf("sound.wav")), "");
    QFile noise(PathOf("noise.bin"));
    ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
    for (int i = 0; i < 4096; ++i) {
        noise.putChar(static_cast<char>((i * 7919 + 13) % 251));
    }
    noise.close();
    auto message = [this](const char* input) { return Verdict(StdPath(input)); };
    EXPECT_THAT(message("sound.wav"), ::testing::MatchesRegex("unsupported: .*sound.wav has no video stream"));
    EXPECT_THAT(message("noise.bin"), ::testing::MatchesRegex("unknown: .*noise.bin is no video or picture.*"));
    EXPECT_THAT(message("missing.mkv"),
                ::testing::MatchesRegex("input: cannot read .*missing.mkv: No such file or directory"));
    // A name is a file's, never a protocol's: FFmpeg would read sound.wav through this one.
    try {
        VideoReader reader("subfile,,start,0,end,0,,:" + StdPath("sound.wav"));
        ADD_FAILURE() << "opened";
    } catch (const Ostrind::Av::VideoInputError& error) {
        EXPECT_THAT(error.what(), ::testing::StartsWith("cannot read subfile"));
        EXPECT_THAT(error.what(), HasSubstr("No such file or directory"));
    }

    Make("clip.mkv", Numbered("matroska", "ffv1", 10, 4, 0));
    VideoReader reader(StdPath("clip.mkv"));
    EXPECT_THROW(reader.FrameAt(-1), std::invalid_argument);
    EXPECT_THROW(reader.FrameAt(std::nan("")), std::invalid_argument);
    EXPECT_THROW(reader.FrameAt(5), Ostrind::Av::PastEndError);
    EXPECT_THROW(reader.FrameAt(1e300), Ostrind::Av::PastEndError);
    // The last frame is shown until the end of its span.
    EXPECT_DOUBLE_EQ(reader.FrameAt(0.39).time, 0.36);
    try {
        reader.FrameAt(0.4);
        FAIL() << "no error";
    } catch (const Ostrind::Av::PastEndError& error) {
        EXPECT_THAT(error.what(), HasSubstr("00:00:00.400 is past the end of"));
        EXPECT_THAT(error.what(), HasSubstr("clip.mkv (00:00:00.400)"));
    }
}

// Dolby Vision: profiles whose base layer is HDR10 (8.1) or HLG (8.4) are read from it, and so
// is a profile the reader does not know, told as such; profile 5 has no base layer anything but
// a Dolby Vision decoder shows, and is refused by name.
TEST_F(Reader, DolbyVisionFromItsBaseLayerOrRefused)
{
    struct Case {
        int profile;
        int compatibility;
        int transfer;
        bool refused;
    };
    const Case cases[] = {{8, 1, Conf::Transfer::PQ, false},
                          {8, 4, Conf::Transfer::HLG, false},
                          {5, 0, Conf::Transfer::Unspecified, true},
                          {127, 1, Conf::Transfer::PQ, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.profile) + "." + std::to_string(c.compatibility));
        VideoRecipe recipe = Numbered("matroska", "libx264", 2, 2, 0);
        recipe.primaries =
            c.transfer == Conf::Transfer::Unspecified ? Conf::Primaries::Unspecified : Conf::Primaries::BT2020;
        recipe.matrix = c.transfer == Conf::Transfer::Unspecified ? Conf::Matrix::Unspecified : Conf::Matrix::BT2020NCL;
        recipe.transfer = c.transfer;
        // The muxer writes only the profiles FFmpeg knows: another is put in the record after.
        recipe.dolbyVisionProfile = c.profile == 127 ? 8 : c.profile;
        recipe.dolbyVisionCompatibility = c.compatibility;
        Make("vision.mkv", recipe);
        if (c.profile == 127) {
            const QByteArray patched = PreviewTest::WithDolbyVisionProfile(ReadAll(PathOf("vision.mkv")), 127);
            ASSERT_FALSE(patched.isEmpty());
            WriteAll(PathOf("vision.mkv"), patched);
        }
        if (c.refused) {
            try {
                VideoReader reader(StdPath("vision.mkv"));
                ADD_FAILURE() << "opened";
            } catch (const Ostrind::Av::UnsupportedVideoError& error) {
                EXPECT_THAT(error.what(), HasSubstr("vision.mkv is Dolby Vision profile 5"));
            }
            continue;
        }
        VideoReader reader(StdPath("vision.mkv"));
        ASSERT_TRUE(reader.Info().dolbyVision.has_value());
        EXPECT_EQ(reader.Info().dolbyVision->profile, c.profile);
        EXPECT_EQ(reader.Info().dolbyVision->baseLayerCompatibility, c.compatibility);
        // A profile the reader does not know is said to be one.
        EXPECT_EQ(reader.Info().dolbyVision->knownProfile, c.profile != 127);
        EXPECT_EQ(reader.Info().colorSpace.transfer, c.transfer);
        EXPECT_EQ(Of(reader.FrameAt(0)).number, 0);
    }
}

// FFmpeg's log is the process's: a reader leaves its level as it was, and its lines go where a
// caller routes them, whole, written in parts as FFmpeg writes them.
TEST_F(Reader, FfmpegLogIsTheProcesssOwn)
{
    Make("clip.mkv", Numbered("matroska", "ffv1", 2, 2, 0));
    const int before = av_log_get_level();
    for (const int level : {AV_LOG_INFO, AV_LOG_WARNING, AV_LOG_QUIET}) {
        av_log_set_level(level);
        VideoReader reader(StdPath("clip.mkv"));
        reader.Next();
        EXPECT_EQ(av_log_get_level(), level);
    }
    struct Line {
        int level;
        std::string text;
    };
    auto lines = std::make_shared<std::vector<Line>>();
    auto lock = std::make_shared<std::mutex>();
    Ostrind::Av::RouteFfmpegLog([lines, lock](int level, const std::string& text) {
        const std::lock_guard<std::mutex> hold(*lock);
        lines->push_back({level, text});
    });
    av_log_set_level(AV_LOG_WARNING);
    av_log(nullptr, AV_LOG_ERROR, "first part, ");
    av_log(nullptr, AV_LOG_ERROR, "second part %d\n", 2);
    av_log(nullptr, AV_LOG_INFO, "below the level\n");
    av_log(nullptr, AV_LOG_WARNING, "another\n");
    Ostrind::Av::RouteFfmpegLog({});
    av_log_set_level(AV_LOG_QUIET);
    av_log(nullptr, AV_LOG_ERROR, "after the sink went\n");
    av_log_set_level(before);
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_EQ((*lines)[0].level, AV_LOG_ERROR);
    EXPECT_EQ((*lines)[0].text, "first part, second part 2");
    EXPECT_EQ((*lines)[1].level, AV_LOG_WARNING);
    EXPECT_EQ((*lines)[1].text, "another");
}

// The host's own FFmpeg callback stays where routing never replaced it: an empty sink undoes
// only a sink of ours.
std::atomic<int> g_hostLines{0};

TEST_F(Reader, EmptyLogSinkLeavesTheHostsCallback)
{
    const int before = av_log_get_level();
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback([](void*, int, const char*, va_list) { ++g_hostLines; });
    auto routed = std::make_shared<std::atomic<int>>(0);
    // Once to end a routing, once more with none in place.
    Ostrind::Av::RouteFfmpegLog([routed](int, const std::string&) { ++*routed; });
    Ostrind::Av::RouteFfmpegLog({});
    av_log_set_callback([](void*, int, const char*, va_list) { ++g_hostLines; });
    Ostrind::Av::RouteFfmpegLog({});
    av_log(nullptr, AV_LOG_ERROR, "to the host\n");
    EXPECT_EQ(g_hostLines.load(), 1);
    EXPECT_EQ(routed->load(), 0);
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(before);
}

// Bytes of a file served through a caller's functions: reads of at most `chunk` bytes, each after
// `delay`, and seeks when `seekable`.
struct Served {
    std::shared_ptr<QByteArray> bytes;
    std::shared_ptr<std::atomic<std::int64_t>> at = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<std::atomic<int>> delayMs = std::make_shared<std::atomic<int>>(0);
    std::size_t chunk = 4096;

    Ostrind::Av::InputCallbacks Callbacks(bool seekable) const
    {
        Ostrind::Av::InputCallbacks callbacks;
        callbacks.read = [*this](std::uint8_t* buffer, std::size_t size) -> long {
            if (const int delay = delayMs->load(); delay > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            }
            const auto left = static_cast<std::size_t>(bytes->size() - at->load());
            const std::size_t count = std::min({size, chunk, left});
            std::memcpy(buffer, bytes->constData() + at->load(), count);
            *at += static_cast<std::int64_t>(count);
            return static_cast<long>(count);
        };
        if (seekable) {
            callbacks.seek = [*this](std::int64_t offset) -> std::int64_t {
                if (offset > bytes->size()) {
                    return -EINVAL;
                }
                at->store(offset);
                return offset;
            };
            callbacks.size = [*this]() -> std::int64_t { return bytes->size(); };
        }
        return callbacks;
    }
};

Served Serve(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    Served served;
    served.bytes = std::make_shared<QByteArray>(file.readAll());
    return served;
}

// A caller's reads and seeks: an MP4 whose index comes at its end reads from them as from a file,
// seeks backwards included.
TEST_F(Reader, CallersSeeksReadAnMp4WithItsIndexAtTheEnd)
{
    Make("clip.mp4", Numbered("mp4", "libx264", 40, 10, 2));
    const std::vector<Shown> reference = ReferenceFrames(PathOf("clip.mp4"));
    const Served served = Serve(PathOf("clip.mp4"));
    VideoReader reader(served.Callbacks(true), "the device");
    EXPECT_TRUE(reader.Info().seekable);
    EXPECT_EQ(reader.Info().container.find("mp4") != std::string::npos, true);
    for (const double time : {1.2, 0.0, 0.5, 1.51, 0.04}) {
        EXPECT_EQ(Of(reader.FrameAt(time)), FrameAtOrAfter(reference, time)) << time;
    }
    int rest = 0;
    while (reader.Next()) {
        ++rest;
    }
    EXPECT_EQ(rest, static_cast<int>(reference.size()) - 2);
}

// A named pipe nobody writes to, and a caller's reads that come slowly: a Canceller from another
// thread, or the time limit, ends the call (opening, a seek, decoding) with its own error. After a
// cancel is reset, the reader reads on.
TEST_F(Reader, CancelAndTimeLimitStopAWaitingCall)
{
    const QString fifo = PathOf("nobody-writes");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    Make("clip.mkv", Numbered("matroska", "mpeg2video", 250, 25, 2));
    const std::vector<Shown> reference = ReferenceFrames(PathOf("clip.mkv"));

    // Cancelled from another thread once the call has waited a while; the time it took to return.
    auto cancelled = [](const char* what, const Ostrind::Av::Canceller& canceller, auto&& call) {
        std::chrono::steady_clock::time_point cancelledAt;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            cancelledAt = std::chrono::steady_clock::now();
            canceller.Cancel();
        });
        std::string outcome = "returned";
        try {
            call();
        } catch (const Ostrind::Av::CancelledError& error) {
            outcome = std::string("cancelled: ") + error.what();
        } catch (const std::exception& error) {
            outcome = std::string("other: ") + error.what();
        }
        const auto returnedAt = std::chrono::steady_clock::now();
        stopper.join();
        ::testing::Test::RecordProperty(
            std::string("cancelToReturnMs.") + what,
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - cancelledAt).count()));
        return outcome;
    };

    {
        SCOPED_TRACE("a named pipe, opening");
        Ostrind::Av::ReaderOptions options;
        EXPECT_THAT(cancelled("fifo", options.canceller, [&] { VideoReader reader(fifo.toStdString(), options); }),
                    HasSubstr("cancelled: " + fifo.toStdString() + ": cancelled"));
        options.canceller.Reset();
        options.timeLimit = std::chrono::milliseconds(100);
        EXPECT_THROW(VideoReader(fifo.toStdString(), options), Ostrind::Av::TimeLimitError);
    }
    {
        SCOPED_TRACE("slow reads, opening");
        Served served = Serve(PathOf("clip.mkv"));
        served.chunk = 256;
        served.delayMs->store(40);
        Ostrind::Av::ReaderOptions options;
        EXPECT_THAT(
            cancelled("open", options.canceller, [&] { VideoReader reader(served.Callbacks(true), "slow", options); }),
            HasSubstr("cancelled: slow: cancelled"));
    }
    {
        SCOPED_TRACE("slow reads, decoding on");
        Served served = Serve(PathOf("clip.mkv"));
        served.chunk = 256;
        Ostrind::Av::ReaderOptions options;
        VideoReader reader(served.Callbacks(true), "slow", options);
        served.delayMs->store(20);
        std::vector<Shown> read;
        EXPECT_THAT(cancelled("next", options.canceller,
                              [&] {
                                  while (const std::optional<DecodedFrame> frame = reader.Next()) {
                                      read.push_back(Of(*frame));
                                  }
                              }),
                    HasSubstr("cancelled: slow"));
        ASSERT_LT(read.size(), reference.size());
        const std::size_t stoppedAt = read.size();
        options.canceller.Reset();
        served.delayMs->store(0);
        // On from the frame after the last one handed out.
        while (const std::optional<DecodedFrame> frame = reader.Next()) {
            read.push_back(Of(*frame));
        }
        ASSERT_EQ(read.size(), reference.size()) << stoppedAt << " " << read[stoppedAt];
        for (std::size_t i = 0; i < read.size(); ++i) {
            ASSERT_EQ(read[i], reference[i]) << i;
        }
    }
    {
        SCOPED_TRACE("slow reads, seeking and decoding");
        Served served = Serve(PathOf("clip.mkv"));
        served.chunk = 256;
        Ostrind::Av::ReaderOptions options;
        VideoReader reader(served.Callbacks(true), "slow", options);
        EXPECT_EQ(Of(reader.FrameAt(0.2)), FrameAtOrAfter(reference, 0.2));
        served.delayMs->store(20);
        EXPECT_THAT(cancelled("frameAt", options.canceller,
                              [&] {
                                  while (reader.Next()) {
                                  }
                              }),
                    HasSubstr("cancelled: slow"));
        // Cancelled stays cancelled until reset.
        EXPECT_THROW(reader.Next(), Ostrind::Av::CancelledError);
        options.canceller.Reset();
        served.delayMs->store(0);
        EXPECT_EQ(Of(reader.FrameAt(9.5)), FrameAtOrAfter(reference, 9.5));
        EXPECT_EQ(Of(reader.FrameAt(1.0)), FrameAtOrAfter(reference, 1.0));
        EXPECT_EQ(Of(*reader.Next()), FrameAtOrAfter(reference, 1.04));

        // The limit counts for each call on its own: one key frame at the start makes the seek
        // to the end read all of the clip. The limit leaves the fast call below (some tens of
        // milliseconds) a wide margin on a loaded machine; 300 ms was too little under parallel
        // builds.
        Make("one-key.mkv", Numbered("matroska", "mpeg2video", 250, 250, 0));
        Served slow = Serve(PathOf("one-key.mkv"));
        slow.chunk = 64;
        Ostrind::Av::ReaderOptions limited;
        limited.timeLimit = std::chrono::milliseconds(1500);
        VideoReader timed(slow.Callbacks(true), "timed", limited);
        // At most 15 reads of 64 bytes within the limit: far less than the clip.
        slow.delayMs->store(100);
        try {
            timed.FrameAt(9.5);
            ADD_FAILURE() << "no error";
        } catch (const Ostrind::Av::TimeLimitError& error) {
            EXPECT_THAT(error.what(), HasSubstr("timed: stopped after the time limit of 1500 ms"));
        }
        slow.delayMs->store(0);
        EXPECT_EQ(Of(timed.FrameAt(9.5)), FrameAtOrAfter(ReferenceFrames(PathOf("one-key.mkv")), 9.5));
    }
}

// The demuxer is chosen by what the data holds, never by the name: a web page saved as .mp4 or
// text named .mkv is data no demuxer knows; a real MP4 cut before its index is incomplete whatever
// its name; a Matroska file named .mp4 reads.
TEST_F(Reader, ContentNotNameChoosesTheDemuxer)
{
    WriteAll(PathOf("error.mp4"), "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n"
                                  "<body><h1>Not Found</h1><p>The requested URL was not found on this server.</p>"
                                  "</body></html>\n");
    WriteAll(PathOf("text.mkv"), QByteArray("Notes for the meeting on Tuesday.\n").repeated(40));
    Make("whole.mp4", Numbered("mp4", "libx264", 20, 10, 0));
    const QByteArray mp4 = ReadAll(PathOf("whole.mp4"));
    WriteAll(PathOf("cut-mp4.bin"), mp4.left(mp4.size() / 2));
    Make("real.mkv", Numbered("matroska", "ffv1", 4, 2, 0));
    WriteAll(PathOf("real-mkv.mp4"), ReadAll(PathOf("real.mkv")));

    EXPECT_THAT(Verdict(StdPath("error.mp4")),
                ::testing::MatchesRegex("unknown: .*error.mp4 is no video or picture.*"));
    EXPECT_THAT(Verdict(StdPath("text.mkv")), ::testing::MatchesRegex("unknown: .*text.mkv is no video or picture.*"));
    EXPECT_THAT(Verdict(StdPath("cut-mp4.bin")),
                ::testing::MatchesRegex("no frame: .*cut-mp4.bin is an incomplete MP4 file.*"));
    EXPECT_EQ(Verdict(StdPath("real-mkv.mp4")), "read");
}

// Files that promise more than they hold: a Matroska recording and an MP4 with its index at the
// front, each with the second half of its data missing. The reader says so once it meets the
// end of the data, counts the frames the container promised beyond it as missing, and a time
// past the real end is past the end.
TEST_F(Reader, CutShortSaysSoAndEndsWhereTheDataDoes)
{
    struct Case {
        const char* name;
        const char* container;
        const char* codec;
        const char* muxerOptions;
    };
    const Case cases[] = {{"cut.mkv", "matroska", "mpeg2video", ""},
                          {"cut.mp4", "mp4", "libx264", "movflags=+faststart"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoRecipe recipe = Numbered(c.container, c.codec, 250, 25, 0);
        recipe.muxerOptions = c.muxerOptions;
        Make("whole", recipe);
        const QByteArray whole = ReadAll(PathOf("whole"));
        WriteAll(PathOf(c.name), whole.left(whole.size() / 2));
        const std::vector<Shown> present = ReferenceFrames(PathOf(c.name));
        ASSERT_GT(present.size(), 50u);
        ASSERT_LT(present.size(), 200u);

        VideoReader reader(StdPath(c.name));
        std::uint64_t frames = 0;
        while (reader.Next()) {
            ++frames;
        }
        const Ostrind::Av::DamageCount damage = reader.Damage();
        EXPECT_TRUE(damage.cutShort);
        EXPECT_TRUE(damage.Any());
        // Every promised frame is read, skipped or missing (a frame cut through may be both).
        EXPECT_GE(frames + damage.skippedPackets + damage.missingFrames, 250u);
        EXPECT_LE(frames + damage.skippedPackets + damage.missingFrames, 251u);

        VideoReader seeking(StdPath(c.name));
        const double last = present.back().time;
        EXPECT_EQ(Of(seeking.FrameAt(last)), present.back());
        EXPECT_THROW(seeking.FrameAt(9.9), Ostrind::Av::PastEndError);
        EXPECT_TRUE(seeking.Damage().cutShort);
        EXPECT_THROW(seeking.FrameAt(last + 1), Ostrind::Av::PastEndError);
    }
    // A whole file is no cut.
    Make("whole.mkv", Numbered("matroska", "mpeg2video", 250, 25, 0));
    VideoReader reader(StdPath("whole.mkv"));
    EXPECT_EQ(Of(reader.FrameAt(9.99)).number, 249);
    EXPECT_FALSE(reader.Damage().Any());
}

// H.264's bits: exp-Golomb numbers, and NAL units with their emulation prevention bytes.
class Bits {
public:
    explicit Bits(QByteArray bytes = {}) : m_bytes(std::move(bytes)) {}
    bool More() const { return m_at < m_bytes.size() * 8; }
    int Bit()
    {
        const int bit = (static_cast<std::uint8_t>(m_bytes[m_at / 8]) >> (7 - m_at % 8)) & 1;
        ++m_at;
        return bit;
    }
    std::uint32_t Read(int count)
    {
        std::uint32_t value = 0;
        while (count-- > 0) {
            value = value << 1 | static_cast<std::uint32_t>(Bit());
        }
        return value;
    }
    std::uint32_t Golomb()
    {
        int zeros = 0;
        while (Bit() == 0) {
            ++zeros;
        }
        return (1u << zeros) - 1 + Read(zeros);
    }
    void Put(std::uint32_t value, int count)
    {
        while (count-- > 0) {
            if (m_at % 8 == 0) {
                m_bytes.append('\0');
            }
            if ((value >> count) & 1) {
                m_bytes[m_at / 8] = static_cast<char>(m_bytes[m_at / 8] | (0x80 >> (m_at % 8)));
            }
            ++m_at;
        }
    }
    void PutGolomb(std::uint32_t value)
    {
        int bits = 0;
        while ((value + 1) >> (bits + 1)) {
            ++bits;
        }
        Put(0, bits);
        Put(value + 1, bits + 1);
    }
    const QByteArray& Bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    int m_at = 0;
};

QByteArray Unescaped(const QByteArray& nal)
{
    QByteArray out;
    for (int i = 0; i < nal.size(); ++i) {
        if (i >= 2 && nal[i] == 3 && nal[i - 1] == 0 && nal[i - 2] == 0 && out.endsWith(QByteArray(2, '\0'))) {
            continue;
        }
        out.append(nal[i]);
    }
    return out;
}

QByteArray Escaped(const QByteArray& rbsp)
{
    QByteArray out;
    int zeros = 0;
    for (const char byte : rbsp) {
        if (zeros >= 2 && static_cast<std::uint8_t>(byte) <= 3) {
            out.append('\3');
            zeros = 0;
        }
        out.append(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

// A baseline-profile H.264 stream (Annex B) whose sequence parameter sets say width x height.
QByteArray WithSpsSize(const QByteArray& stream, std::uint32_t width, std::uint32_t height)
{
    const QByteArray startCode = QByteArray::fromHex("000001");
    QByteArray result;
    int copied = 0;
    int sets = 0;
    for (int at = stream.indexOf(startCode); at >= 0; at = stream.indexOf(startCode, at + 3)) {
        if ((stream[at + 3] & 0x1f) != 7) {
            continue;
        }
        const int begin = at + 4;
        const int end = stream.indexOf(startCode, begin);
        Bits in(Unescaped(stream.mid(begin, end - begin)));
        Bits out;
        const std::uint32_t profile = in.Read(8);
        EXPECT_EQ(profile, 66u) << "not baseline";
        out.Put(profile, 8);
        out.Put(in.Read(16), 16);   // constraints, level
        out.PutGolomb(in.Golomb()); // id
        out.PutGolomb(in.Golomb()); // log2 of the largest frame number
        const std::uint32_t order = in.Golomb();
        out.PutGolomb(order);
        EXPECT_NE(order, 1u);
        if (order == 0) {
            out.PutGolomb(in.Golomb());
        }
        out.PutGolomb(in.Golomb()); // reference frames
        out.Put(in.Read(1), 1);
        in.Golomb();
        in.Golomb();
        out.PutGolomb(width / 16 - 1);
        out.PutGolomb(height / 16 - 1);
        // The rest as it was, its stop bit and the zero bits after it included.
        while (in.More()) {
            out.Put(static_cast<std::uint32_t>(in.Bit()), 1);
        }
        result += stream.mid(copied, begin - copied) + Escaped(out.Bytes());
        copied = end;
        ++sets;
    }
    EXPECT_GT(sets, 0) << "no sequence parameter set";
    return result + stream.mid(copied);
}

// Sizes that would take all memory: frames larger than the budget as decoded (an H.264 header
// claiming 16000 x 16000 in a small file), or as shown in square pixels, are refused in one line
// when the reader opens; the budget is the caller's.
TEST_F(Reader, PixelBudgetRefusesBeforeAllocating)
{
    VideoRecipe h264 = Numbered("h264", "libx264", 4, 2, 0);
    h264.codecOptions = "preset=ultrafast,profile=baseline";
    Make("small.h264", h264);
    WriteAll(PathOf("huge.h264"), WithSpsSize(ReadAll(PathOf("small.h264")), 16000, 16000));
    VideoRecipe wide = Numbered("matroska", "ffv1", 4, 2, 0);
    wide.sarNum = 3;
    Make("wide.mkv", wide);
    // 6 bytes a pixel: the budget counts its bytes, maxPixels pixels of 4 bytes.
    VideoRecipe deep;
    deep.container = "matroska";
    deep.codec = "ffv1";
    deep.pixelFormat = "yuv444p16le";
    deep.width = 96;
    deep.height = 64;
    deep.frames = 2;
    Make("deep.mkv", deep);

    EXPECT_THAT(Verdict(StdPath("huge.h264")),
                ::testing::MatchesRegex(
                    "too large: .*huge.h264: its frames of 16000 x 16000 pixels are more than the 250000000 .*"));
    struct Case {
        const char* name;
        std::uint64_t budget;
        const char* verdict;
    };
    const Case cases[] = {
        {"small.h264", 96 * 64, "read"},
        {"small.h264", 96 * 64 - 1, "too large: .*small.h264: its frames of 96 x 64 pixels are more than the 6143 .*"},
        {"wide.mkv", 96 * 64 * 3, "read"},
        {"wide.mkv", 96 * 64 * 3 - 1,
         "too large: .*wide.mkv: its frames of 96 x 64 pixels of aspect ratio 3:1 are more than the 18431 pixels "
         "the reader may show in square pixels"},
        {"deep.mkv", 96 * 64 * 6 / 4, "read"},
        {"deep.mkv", 96 * 64 * 6 / 4 - 1,
         "too large: .*deep.mkv: its frames of 96 x 64 pixels of yuv444p16le take 36864 bytes, more than the 36860 "
         "bytes \\(9215 pixels of 4 bytes\\) the reader may decode"},
        // 8-bit 4:2:0 takes 1.5 bytes a pixel: its pixels are what the budget limits.
        {"small.h264", 96 * 64, "read"},
    };
    for (const Case& c : cases) {
        Ostrind::Av::ReaderOptions options;
        options.maxPixels = c.budget;
        EXPECT_THAT(Verdict(StdPath(c.name), options), ::testing::MatchesRegex(c.verdict)) << c.name << " " << c.budget;
    }
    Ostrind::Av::ReaderOptions none;
    none.maxPixels = 0;
    EXPECT_THROW(VideoReader(StdPath("small.h264"), none), std::invalid_argument);
}

// A box that claims more than any memory holds (an MP4's chunk table of 500 million entries in a
// small file) is damaged input, not the machine out of memory.
TEST_F(Reader, ImpossibleSizeInTheFileIsDamage)
{
    Make("clip.mp4", Numbered("mp4", "libx264", 4, 2, 0));
    QByteArray bytes = ReadAll(PathOf("clip.mp4"));
    const qsizetype table = bytes.indexOf("stco");
    ASSERT_GT(table, 0);
    bytes.replace(table + 8, 4, QByteArray::fromHex("1fffffff"));
    WriteAll(PathOf("claims.mp4"), bytes);
    EXPECT_THAT(Verdict(StdPath("claims.mp4")),
                ::testing::MatchesRegex("input: .*claims.mp4 is damaged: it gives a size that no memory can hold"));
}

// A display matrix that is no right-angle turn (a degree off, a shear) opens as the nearest turn,
// as players show it, and the reader's sink is told once, at opening, however many frames follow.
TEST_F(Reader, DisplayMatrixOffARightAngleOpensAsTheNearestAndIsToldOnce)
{
    struct Case {
        const char* name;
        std::array<std::int32_t, 9> matrix;
        Ostrind::Av::Orientation expected;
        const char* told; // empty: nothing
    };
    std::array<std::int32_t, 9> oneDegree{};
    av_display_rotation_set(oneDegree.data(), 1);
    std::array<std::int32_t, 9> almostQuarter{};
    av_display_rotation_set(almostQuarter.data(), 89);
    std::array<std::int32_t, 9> quarter{};
    av_display_rotation_set(quarter.data(), 90);
    const Case cases[] = {
        {"one-degree.mp4",
         oneDegree,
         {0, false},
         "rotated by 1° clockwise: shown turned by the nearest right angle, 0°"},
        {"almost-quarter.mp4",
         almostQuarter,
         {90, false},
         "rotated by 89° clockwise: shown turned by the nearest right angle, 90°"},
        {"quarter.mp4", quarter, {90, false}, ""},
        {"shear.mp4",
         {65536, 65536, 0, 0, 65536, 0, 0, 0, 1 << 30},
         {0, false},
         "the display matrix shears the picture (rows 1 1; 0 1): shown turned by the nearest right angle, 0°"},
    };
    for (const Case& c : cases) {
        VideoRecipe recipe = Numbered("mp4", "libx264", 3, 3, 0);
        recipe.displayMatrix = c.matrix;
        Make(c.name, recipe);
        std::vector<std::string> told;
        const Ostrind::Av::AssumptionScope scope([&told](const std::string& line) { told.push_back(line); });
        VideoReader reader(StdPath(c.name));
        EXPECT_EQ(reader.Info().orientation, c.expected) << c.name;
        int frames = 0;
        while (const std::optional<Ostrind::Av::DecodedFrame> frame = reader.Next()) {
            EXPECT_EQ(frame->orientation, c.expected) << c.name;
            ++frames;
        }
        EXPECT_EQ(frames, 3) << c.name;
        if (*c.told == '\0') {
            EXPECT_THAT(told, ::testing::IsEmpty()) << c.name;
        } else {
            ASSERT_EQ(told.size(), 1u) << c.name;
            EXPECT_THAT(told[0], ::testing::HasSubstr(c.told)) << c.name;
            EXPECT_EQ(told[0].find(c.name), std::string::npos) << "the input's name is the caller's to say";
        }
    }
}

// A fragmented MP4 through a pipe: FFmpeg sees its first fragment's length only. The length it
// declares (its movie extends header) is the length; without one the length is unknown. From a
// file, the fragments' index gives it.
TEST_F(Reader, FragmentedMp4ThroughAPipeHasTheLengthItDeclares)
{
    VideoRecipe recipe = Numbered("mp4", "libx264", 100, 25, 0);
    recipe.muxerOptions = "movflags=frag_keyframe+empty_moov+default_base_moof";
    Make("fragments.mp4", recipe);
    const QByteArray plain = ReadAll(PathOf("fragments.mp4"));
    // The movie extends header, with 4 s in the movie's time scale, put first in its box; the
    // fragments' data offsets count from their own boxes, so nothing else moves.
    QByteArray declared = plain;
    const int movie = declared.indexOf("moov") - 4;
    const int extends = declared.indexOf("mvex") - 4;
    ASSERT_GT(movie, 0);
    ASSERT_GT(extends, movie);
    const int scaleAt = declared.indexOf("mvhd") + 4 + 12;
    const quint32 scale = qFromBigEndian<quint32>(declared.constData() + scaleAt);
    QByteArray header(16, '\0');
    qToBigEndian<quint32>(16, header.data());
    header.replace(4, 4, "mehd");
    qToBigEndian<quint32>(4 * scale, header.data() + 12);
    declared.insert(extends + 8, header);
    for (const int at : {movie, extends}) {
        qToBigEndian<quint32>(qFromBigEndian<quint32>(declared.constData() + at) + 16, declared.data() + at);
    }
    WriteAll(PathOf("declared.mp4"), declared);

    struct Case {
        const char* name;
        bool seekable;
        std::optional<double> duration;
    };
    const Case cases[] = {{"fragments.mp4", false, std::nullopt},
                          {"declared.mp4", false, 4.0},
                          {"fragments.mp4", true, 4.0},
                          {"declared.mp4", true, 4.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.seekable ? " from a file" : " through a pipe"));
        const Served served = Serve(PathOf(c.name));
        VideoReader reader(served.Callbacks(c.seekable), c.name);
        ASSERT_EQ(reader.Info().duration.has_value(), c.duration.has_value());
        if (c.duration) {
            EXPECT_NEAR(*reader.Info().duration, *c.duration, 0.05);
            EXPECT_EQ(reader.Info().frameCount.value_or(0), 100u);
        } else {
            EXPECT_FALSE(reader.Info().frameCount);
        }
        int frames = 0;
        while (reader.Next()) {
            ++frames;
        }
        EXPECT_EQ(frames, 100);
        EXPECT_FALSE(reader.Damage().Any());
    }
}

} // namespace

namespace {

// A stop that lands anywhere in a run of seeks (on MPEG-TS, inside av_seek_frame's timestamp
// search, or in the reopening from the first byte that follows a failed one) leaves a reader that
// seeks and reads on after a reset, in every container. The stop comes from within the Nth read,
// for every N of the run: each place a stop can land, without a race.
TEST_F(Reader, SeeksAfterAStopInEveryContainer)
{
    const Clip clips[] = {
        {"stop.ts", Numbered("mpegts", "libx264", 100, 25, 2)},
        {"stop.mp4", Numbered("mp4", "libx264", 100, 25, 2)},
        {"stop.mkv", Numbered("matroska", "libx264", 100, 25, 2)},
        {"stop.mpg", Numbered("vob", "mpeg2video", 100, 25, 2)},
    };
    for (const Clip& clip : clips) {
        SCOPED_TRACE(clip.name);
        Make(clip.name, clip.recipe);
        const std::vector<Shown> reference = ReferenceFrames(PathOf(clip.name));
        Served served = Serve(PathOf(clip.name));
        served.chunk = 1024;
        auto reads = std::make_shared<std::atomic<int>>(0);
        auto stopAt = std::make_shared<std::atomic<int>>(-1);
        Ostrind::Av::ReaderOptions options;
        Ostrind::Av::InputCallbacks callbacks = served.Callbacks(true);
        callbacks.read = [read = callbacks.read, reads, stopAt, canceller = options.canceller](std::uint8_t* buffer,
                                                                                               std::size_t size) {
            if (++*reads == stopAt->load()) {
                canceller.Cancel();
            }
            return read(buffer, size);
        };
        auto run = [](VideoReader& reader) {
            reader.FrameAt(2.7);
            reader.FrameAt(0.1);
        };
        int readsOfARun = 0;
        {
            VideoReader reader(callbacks, clip.name, options);
            reader.FrameAt(0.2);
            reads->store(0);
            run(reader);
            readsOfARun = reads->load();
        }
        // A small file read whole into the demuxer's buffer seeks without reads: nothing to stop
        // in (the test below stops it between packets).
        int stopped = 0;
        for (int stop = 1; stop <= readsOfARun; ++stop) {
            SCOPED_TRACE("stopped in read " + std::to_string(stop) + " of " + std::to_string(readsOfARun));
            served.at->store(0);
            VideoReader reader(callbacks, clip.name, options);
            EXPECT_EQ(Of(reader.FrameAt(0.2)), FrameAtOrAfter(reference, 0.2));
            reads->store(0);
            stopAt->store(stop);
            // A stop in the last reads may come after all the run needed: it then ends untouched.
            try {
                run(reader);
            } catch (const Ostrind::Av::CancelledError&) {
                ++stopped;
            }
            stopAt->store(-1);
            options.canceller.Reset();
            ASSERT_EQ(Of(reader.FrameAt(0.5)), FrameAtOrAfter(reference, 0.5));
            ASSERT_EQ(Of(*reader.Next()), FrameAtOrAfter(reference, 0.54));
            ASSERT_EQ(Of(reader.FrameAt(3.0)), FrameAtOrAfter(reference, 3.0));
        }
        EXPECT_GE(stopped, readsOfARun / 2);
    }
}

// The same stop from another thread, a few milliseconds into the run, as an application cancels.
TEST_F(Reader, SeeksAfterACancelFromAnotherThread)
{
    const Clip clips[] = {
        {"cancel.ts", Numbered("mpegts", "libx264", 100, 25, 2)},
        {"cancel.mp4", Numbered("mp4", "libx264", 100, 25, 2)},
    };
    for (const Clip& clip : clips) {
        SCOPED_TRACE(clip.name);
        Make(clip.name, clip.recipe);
        const std::vector<Shown> reference = ReferenceFrames(PathOf(clip.name));
        for (const int delayUs : {0, 1000, 3000, 6000}) {
            SCOPED_TRACE(delayUs);
            Ostrind::Av::ReaderOptions options;
            VideoReader reader(StdPath(clip.name), options);
            EXPECT_EQ(Of(reader.FrameAt(0.2)), FrameAtOrAfter(reference, 0.2));
            std::thread stopper([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
                options.canceller.Cancel();
            });
            try {
                for (int i = 0; i < 10000; ++i) {
                    reader.FrameAt(2.7);
                    reader.FrameAt(0.1);
                }
            } catch (const Ostrind::Av::CancelledError&) {
            }
            stopper.join();
            options.canceller.Reset();
            EXPECT_EQ(Of(reader.FrameAt(0.5)), FrameAtOrAfter(reference, 0.5));
            EXPECT_EQ(Of(*reader.Next()), FrameAtOrAfter(reference, 0.54));
        }
    }
}

} // namespace

namespace {

// VP8 and VP9 with alpha in WebM, as the ffmpeg command's libvpx encoders write it: its frames
// come with their alpha (a quarter opaque), read by libvpx's decoders where FFmpeg's own drop it.
TEST_F(Reader, WebmAlphaComesWithTheFrames)
{
    const QString ffmpeg = QStringLiteral(MEDIAUTIL_FFMPEG);
    if (ffmpeg.isEmpty()) {
        GTEST_SKIP() << "no ffmpeg command (./build.sh deps installs it)";
    }
    struct Case {
        const char* name;
        QStringList encoder;
        const char* decoder;
    };
    const Case cases[] = {{"vp9.webm", {"-c:v", "libvpx-vp9"}, "libvpx-vp9"},
                          {"vp8.webm", {"-c:v", "libvpx", "-auto-alt-ref", "0"}, "libvpx"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (avcodec_find_decoder_by_name(c.decoder) == nullptr) {
            continue;
        }
        QProcess run;
        run.start(ffmpeg, QStringList{"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "color=red@0.25:s=64x48,format=yuva420p"} +
                              c.encoder + QStringList{"-t", "0.4", PathOf(c.name)});
        ASSERT_TRUE(run.waitForFinished(30000));
        ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
        std::vector<std::string> told;
        const Ostrind::Av::AssumptionScope scope([&told](const std::string& line) { told.push_back(line); });
        VideoReader reader(StdPath(c.name));
        EXPECT_EQ(reader.Info().codec, c.decoder);
        int frames = 0;
        while (const std::optional<DecodedFrame> decoded = reader.Next()) {
            const auto& frame = static_cast<const Ostrind::Proc::IDataVideo&>(*decoded->frame);
            ASSERT_EQ(frame.GetPixelFormat(), Ostrind::PIX_FMT_YUVA420P);
            const Ostrind::Proc::Details::PlaneTemplate<1> alpha = frame.GetPlane(3);
            EXPECT_NEAR(alpha.data[alpha.stride * 20 + 30], 64, 3);
            ++frames;
        }
        EXPECT_EQ(frames, 10);
        EXPECT_TRUE(told.empty());
    }
}

} // namespace
