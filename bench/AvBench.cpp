// SPDX-License-Identifier: MIT
// Decoded FFmpeg video through the video layer against the same frame made by hand: a 1080p
// BT.709 H.264 frame, WrapFrame + ForDisplay + FrameToImage, and the same pixels in a framework
// frame of the framework's own factory, tagged so that FrameToImage decodes them as BT.709.
// And 256-pixel thumbnails of four files made at bench time, mediautil-thumbnailer's (-q -y
// --fit 256, as the desktop's thumbnailer entry for video runs it) beside ffmpegthumbnailer's
// (-s 256): whole processes, each row's time the child's wall time and its label the child's peak
// resident memory. And a batch of small files: one run of mediautil-thumbnailer for 300 of them
// against 300 runs of ffmpegthumbnailer, as a desktop's cache runs it, and the resident memory of
// one run over 10,000.

#include "BenchSupport.h"
#include "DolbyVisionClip.h"
#include "FfmpegHandles.h"
#include "Registration.h"
#include "TestVideo.h"

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Frame.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace Ostrind {
namespace Bench {
namespace {

using PreviewTest::AvFramePtr;
using PreviewTest::CodecPtr;
using PreviewTest::PacketPtr;

void Require(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(what);
    }
}

// One decoded frame of a picture encoded with Debian's H.264 encoder (libx264), or with MPEG-4
// Part 2 where there is none: smooth gradients, BT.709 limited range, as HD video is tagged.
struct DecodedHd {
    AvFramePtr frame;
    std::string codec;
};

DecodedHd DecodeHdFrame(int width, int height)
{
    // libx264 reports its statistics at the info level.
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (encoder == nullptr) {
        encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    }
    Require(encoder != nullptr, "no H.264 or MPEG-4 encoder");
    CodecPtr encoding(avcodec_alloc_context3(encoder));
    encoding->width = width;
    encoding->height = height;
    encoding->pix_fmt = AV_PIX_FMT_YUV420P;
    encoding->time_base = AVRational{1, 25};
    encoding->color_primaries = AVCOL_PRI_BT709;
    encoding->color_trc = AVCOL_TRC_BT709;
    encoding->colorspace = AVCOL_SPC_BT709;
    encoding->color_range = AVCOL_RANGE_MPEG;
    encoding->gop_size = 1;
    Require(avcodec_open2(encoding.get(), encoder, nullptr) == 0, "cannot open the encoder");

    AvFramePtr picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    Require(av_frame_get_buffer(picture.get(), 0) == 0, "av_frame_get_buffer");
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? width : width / 2;
        const int h = plane == 0 ? height : height / 2;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                picture->data[plane][y * picture->linesize[plane] + x] = static_cast<std::uint8_t>(
                    plane == 0 ? 16 + 219 * x / w : 64 + 128 * (plane == 1 ? y : x) / (plane == 1 ? h : w));
            }
        }
    }
    picture->pts = 0;

    const AVCodec* decoder = avcodec_find_decoder(encoder->id);
    CodecPtr decoding(avcodec_alloc_context3(decoder));
    Require(avcodec_open2(decoding.get(), decoder, nullptr) == 0, "cannot open the decoder");
    PacketPtr packet(av_packet_alloc());
    AvFramePtr decoded(av_frame_alloc());
    Require(avcodec_send_frame(encoding.get(), picture.get()) == 0, "avcodec_send_frame");
    Require(avcodec_send_frame(encoding.get(), nullptr) == 0, "avcodec_send_frame (end)");
    while (avcodec_receive_packet(encoding.get(), packet.get()) == 0) {
        Require(avcodec_send_packet(decoding.get(), packet.get()) == 0, "avcodec_send_packet");
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoding.get(), nullptr);
    Require(avcodec_receive_frame(decoding.get(), decoded.get()) == 0, "no decoded frame");
    return {std::move(decoded), encoder->name};
}

constexpr FrameSize kHd{1920, 1080};

// The layer's road: the decoder's buffers wrapped, retagged for display, shown.
void WrapDisplayImage(benchmark::State& state)
{
    const DecodedHd hd = DecodeHdFrame(static_cast<int>(kHd.width), static_cast<int>(kHd.height));
    const Util::ImageUtils utils;
    try {
        const auto shown = Av::ForDisplay(Av::WrapFrame(*hd.frame));
        const Proc::IDataVideo& frame = *shown;
        if (!Expect(state, frame.GetPlane(0).data == hd.frame->data[0], "ForDisplay copied the BT.709 frame")) {
            return;
        }
    } catch (const std::invalid_argument& error) {
        state.SkipWithError(error.what());
        return;
    }
    for (auto _ : state) {
        const QImage image = utils.FrameToImage(Av::ForDisplay(Av::WrapFrame(*hd.frame)));
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetLabel(hd.codec);
}

// The same pixels in a frame of the framework's factory (made once, outside the loop), tagged
// with the one colour space FrameToImage shows whose matrix is BT.709.
void ByHandImage(benchmark::State& state)
{
    const DecodedHd hd = DecodeHdFrame(static_cast<int>(kHd.width), static_cast<int>(kHd.height));
    const auto frame = Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
        kSrgb, PIX_FMT_YUV420P, Conf::FrameInfo(kHd.width, kHd.height, 1, 1));
    for (std::size_t p = 0; p < 3; ++p) {
        const Proc::Details::PlaneTemplate<0> to = frame->GetPlane(p);
        const Proc::Details::PlaneTemplate<1> from(hd.frame->data[p], hd.frame->linesize[p], to.rowBytes, to.rows, 0,
                                                   false);
        Proc::CopyPlane(from, to);
    }
    const Util::ImageUtils utils;
    for (auto _ : state) {
        const QImage image = utils.FrameToImage(frame);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetLabel(hd.codec);
}

// The files thumbnailers meet most, made with FFmpeg's encoders: colour bars over a tenth of the
// way in, where both take their still.
struct ThumbnailClip {
    const char* name;
    const char* file;
    PreviewTest::VideoRecipe recipe;
    // Dolby Vision profile 5 made by the tests' clip writer at the recipe's size and frame count
    // (its patches tiled, an RPU of MMR chroma on every frame) instead of the recipe's bars.
    bool dolbyVision = false;
};

// H.264 in MP4, tagged BT.709, with two B-frames between references, as most cameras and
// downloads write it.
PreviewTest::VideoRecipe H264Bt709(int width, int height, int frames, int gop)
{
    PreviewTest::VideoRecipe recipe;
    recipe.container = "mp4";
    recipe.codec = "libx264";
    recipe.codecOptions = "preset=veryfast";
    recipe.width = width;
    recipe.height = height;
    recipe.frames = frames;
    recipe.gopSize = gop;
    recipe.maxBFrames = 2;
    recipe.primaries = Conf::Primaries::BT709;
    recipe.transfer = Conf::Transfer::BT709;
    recipe.matrix = recipe.barsMatrix = Conf::Matrix::BT709;
    return recipe;
}

std::vector<ThumbnailClip> ThumbnailClips()
{
    std::vector<ThumbnailClip> clips;
    clips.push_back({"1080p_h264", "hd.mp4", H264Bt709(1920, 1080, 100, 50)});
    {
        PreviewTest::VideoRecipe sd;
        sd.container = "mpegts";
        sd.codec = "mpeg2video";
        sd.width = 720;
        sd.height = 576;
        sd.sarNum = 16;
        sd.sarDen = 15;
        sd.interlaced = true;
        sd.frames = 100;
        sd.gopSize = 12;
        sd.maxBFrames = 2;
        sd.primaries = Conf::Primaries::BT470BG;
        sd.transfer = Conf::Transfer::BT709;
        sd.matrix = sd.barsMatrix = Conf::Matrix::BT470BG;
        clips.push_back({"576i_mpeg2_ts", "sd.ts", sd});
    }
    {
        PreviewTest::VideoRecipe uhd;
        uhd.container = "matroska";
        uhd.codec = "libx265";
        uhd.codecOptions = "preset=ultrafast,x265-params=log-level=none";
        uhd.pixelFormat = "yuv420p10le";
        uhd.width = 3840;
        uhd.height = 2160;
        uhd.frames = 50;
        uhd.gopSize = 250;
        uhd.primaries = Conf::Primaries::BT2020;
        uhd.transfer = Conf::Transfer::PQ;
        uhd.matrix = uhd.barsMatrix = Conf::Matrix::BT2020NCL;
        uhd.masteringPeak = 1000;
        uhd.maxContentLight = 1000;
        uhd.maxFrameAverageLight = 400;
        clips.push_back({"4k_hevc_pq", "uhd.mkv", uhd});
        // The same size and length in profile 5, with no record in its container.
        clips.push_back({"4k_hevc_dolby_vision_5", "dv5.mkv", uhd, true});
    }
    {
        // Decoded by libdav1d, as Debian's FFmpeg decodes AV1; made by SVT-AV1, the fastest of
        // Debian's AV1 encoders.
        PreviewTest::VideoRecipe av1 = clips.front().recipe;
        av1.container = "matroska";
        av1.codec = "libsvtav1";
        av1.codecOptions = "preset=12";
        clips.push_back({"1080p_av1", "av1.mkv", av1});
    }
    return clips;
}

// The clip's file, made the first time a row asks for it; empty with what went wrong in `error`.
// The folder and the files go when the program ends.
std::string ClipPath(const ThumbnailClip& clip, std::string& error)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(clip.file));
    if (!QFile::exists(path) && clip.dolbyVision) {
        const AvTest::DoviScene scene = AvTest::MmrScene(1000);
        // Patches 60 pixels wide, tiled eight times across and down.
        const AvTest::AvFramePtr tile = AvTest::CodedForRpu(AvTest::PatchLight(480, 270, 1000), scene);
        std::vector<AvTest::AvFramePtr> frames;
        for (int i = 0; i < clip.recipe.frames; ++i) {
            frames.push_back(AvTest::Tiled(*tile, clip.recipe.width, clip.recipe.height));
        }
        error = AvTest::WriteDolbyVisionVideo(path, frames, std::vector<AvTest::DoviScene>(frames.size(), scene), 0, 0,
                                              true);
        if (!error.empty()) {
            QFile::remove(path);
            return {};
        }
    }
    if (!QFile::exists(path)) {
        error = PreviewTest::WriteTestVideo(path, clip.recipe);
        if (!error.empty()) {
            QFile::remove(path);
            return {};
        }
    }
    return QFile::encodeName(path).toStdString();
}

struct ChildRun {
    double seconds = 0;
    long peakKiB = 0;
    bool succeeded = false;
};

// Runs a program (found on PATH) under GNU time, its output and errors to /dev/null, and waits for
// it. GNU time reports the program's own peak: a child's rusage counts the memory of the process
// it was forked from until it runs another program, which for this one would be the benchmark's.
ChildRun RunChild(const std::vector<std::string>& command, const std::string& report)
{
    std::vector<std::string> arguments{"/usr/bin/time", "-f", "%M", "-o", report};
    arguments.insert(arguments.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return run;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    QFile file(QString::fromStdString(report));
    if (!file.open(QIODevice::ReadOnly)) {
        return run;
    }
    run.peakKiB = file.readAll().trimmed().toLong();
    run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.peakKiB > 0;
    return run;
}

// One thumbnail per iteration, by the program of the desktop's entry or by ffmpegthumbnailer.
void Thumbnail(benchmark::State& state, const ThumbnailClip& clip, bool ours)
{
    std::string error;
    const std::string input = ClipPath(clip, error);
    if (input.empty()) {
        state.SkipWithError(("cannot make the clip: " + error).c_str());
        return;
    }
    const std::string output = input + (ours ? ".ours.png" : ".ffmpegthumbnailer.png");
#ifdef MEDIAUTIL_BENCH_THUMBNAILER_TOOL
    // tools/thumbnailer/mediautil-thumbnailer.thumbnailer's Exec, %s 256.
    const std::vector<std::string> command =
        ours ? std::vector<std::string>{MEDIAUTIL_BENCH_THUMBNAILER_TOOL, "-q", "-y", "--fit", "256", input, output}
             : std::vector<std::string>{"ffmpegthumbnailer", "-s", "256", "-i", input, "-o", output};
#else
    if (ours) {
        state.SkipWithError("mediautil-thumbnailer is not built");
        return;
    }
    const std::vector<std::string> command{"ffmpegthumbnailer", "-s", "256", "-i", input, "-o", output};
#endif
    long peak = 0;
    for (auto _ : state) {
        const ChildRun run = RunChild(command, output + ".time");
        if (!run.succeeded) {
            state.SkipWithError(
                (command[0] + " failed under /usr/bin/time (./build.sh deps installs time and ffmpegthumbnailer)")
                    .c_str());
            return;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakKiB);
    }
    // In the label, not a counter: the CSV of a run that mixes these rows with others must have the
    // same columns in every row.
    char peakText[32];
    std::snprintf(peakText, sizeof peakText, ", peak %.1f MiB", static_cast<double>(peak) / 1024);
    state.SetLabel(std::string(ours ? "mediautil-thumbnailer -q -y --fit 256 (the desktop entry's command)"
                                    : "ffmpegthumbnailer -s 256") +
                   peakText);
}

// A small file as most of a photo library's or a download folder's video is: 320 x 240 H.264 in
// MP4, two seconds.
PreviewTest::VideoRecipe SmallClip()
{
    return H264Bt709(320, 240, 50, 25);
}

// count names of one small clip (links, in a folder of their own) and a folder for their
// thumbnails, made the first time a row asks; the page cache holds the one file for both sides.
struct Batch {
    std::vector<std::string> inputs;
    std::string outputs;
    std::string list;
};

const Batch* BatchOf(std::size_t count, std::string& error)
{
    static QTemporaryDir dir;
    static std::vector<std::unique_ptr<Batch>> made;
    for (const auto& batch : made) {
        if (batch->inputs.size() == count) {
            return batch.get();
        }
    }
    static const ThumbnailClip clip{"320x240_h264", "small.mp4", SmallClip()};
    const QString clipPath = dir.filePath(QString::fromLatin1(clip.file));
    if (!QFile::exists(clipPath)) {
        error = PreviewTest::WriteTestVideo(clipPath, clip.recipe);
        if (!error.empty()) {
            return nullptr;
        }
    }
    auto batch = std::make_unique<Batch>();
    const std::string root = QFile::encodeName(dir.path()).toStdString() + "/batch" + std::to_string(count);
    batch->outputs = root + "/out";
    if (!QDir().mkpath(QString::fromStdString(batch->outputs)) ||
        !QDir().mkpath(QString::fromStdString(root + "/in"))) {
        error = "cannot make the folders of the batch";
        return nullptr;
    }
    batch->list = root + "/list";
    std::ofstream list(batch->list);
    for (std::size_t i = 0; i < count; ++i) {
        batch->inputs.push_back(root + "/in/" + std::to_string(i) + ".mp4");
        if (!QFile::link(clipPath, QString::fromStdString(batch->inputs.back()))) {
            error = "cannot link the clip into the batch";
            return nullptr;
        }
        list << batch->inputs.back() << '\n';
    }
    if (!list.flush()) {
        error = "cannot write the list of the batch";
        return nullptr;
    }
    made.push_back(std::move(batch));
    return made.back().get();
}

// Starts a program found on PATH, its output and errors to /dev/null; 0 when it could not.
pid_t Start(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

bool Succeeded(pid_t pid)
{
    int status = 0;
    return pid != 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// 300 thumbnails per iteration: one run of ours, or 300 of ffmpegthumbnailer one after another, as
// a desktop's cache runs a thumbnailer per file.
void ThumbnailBatch(benchmark::State& state, bool ours)
{
    std::string error;
    const Batch* batch = BatchOf(300, error);
    if (batch == nullptr) {
        state.SkipWithError(("cannot make the batch: " + error).c_str());
        return;
    }
#ifndef MEDIAUTIL_BENCH_THUMBNAILER_TOOL
    if (ours) {
        state.SkipWithError("mediautil-thumbnailer is not built");
        return;
    }
#endif
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool succeeded = true;
        if (ours) {
#ifdef MEDIAUTIL_BENCH_THUMBNAILER_TOOL
            std::vector<std::string> command{
                MEDIAUTIL_BENCH_THUMBNAILER_TOOL, "-q", "-y", "--fit", "256", "-o", batch->outputs};
            command.insert(command.end(), batch->inputs.begin(), batch->inputs.end());
            succeeded = Succeeded(Start(command));
#endif
        } else {
            for (std::size_t i = 0; i < batch->inputs.size() && succeeded; ++i) {
                succeeded = Succeeded(Start({"ffmpegthumbnailer", "-s", "256", "-i", batch->inputs[i], "-o",
                                             batch->outputs + "/" + std::to_string(i) + ".ffmpegthumbnailer.png"}));
            }
        }
        if (!succeeded) {
            state.SkipWithError(ours ? "mediautil-thumbnailer failed on the batch"
                                     : "ffmpegthumbnailer failed (./build.sh deps installs it)");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// The resident memory of our process, every 20 ms, while it makes 10,000 thumbnails read from a
// list: whatever a thumbnail keeps would show as a rise from the first tenth of the run to the
// last.
void ThumbnailBatchMemory(benchmark::State& state)
{
#ifdef MEDIAUTIL_BENCH_THUMBNAILER_TOOL
    std::string error;
    const Batch* batch = BatchOf(10000, error);
    if (batch == nullptr) {
        state.SkipWithError(("cannot make the batch: " + error).c_str());
        return;
    }
    std::vector<long> samples;
    for (auto _ : state) {
        samples.clear();
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = Start({MEDIAUTIL_BENCH_THUMBNAILER_TOOL, "-q", "-y", "--fit", "256", "-o", batch->outputs,
                                 "--list", batch->list});
        const std::string status = "/proc/" + std::to_string(pid) + "/status";
        for (;;) {
            int waited = 0;
            if (pid == 0 || waitpid(pid, &waited, WNOHANG) != 0) {
                if (pid == 0 || !WIFEXITED(waited) || WEXITSTATUS(waited) != 0) {
                    state.SkipWithError("mediautil-thumbnailer failed on the batch");
                    return;
                }
                break;
            }
            std::ifstream file(status);
            for (std::string line; std::getline(file, line);) {
                if (line.rfind("VmRSS:", 0) == 0) {
                    samples.push_back(std::stol(line.substr(6)));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (samples.size() < 20) {
        state.SkipWithError("the batch ended before its memory was sampled");
        return;
    }
    const std::size_t tenth = samples.size() / 10;
    const long first = *std::max_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(tenth));
    const long last = *std::max_element(samples.end() - static_cast<std::ptrdiff_t>(tenth), samples.end());
    char label[96];
    std::snprintf(label, sizeof label, "10000 files, rss %.2f then %.2f MiB", static_cast<double>(first) / 1024,
                  static_cast<double>(last) / 1024);
    state.SetLabel(label);
#else
    state.SkipWithError("mediautil-thumbnailer is not built");
#endif
}

} // namespace

void RegisterAvBenchmarks()
{
    const std::string size = SizeName(kHd);
    benchmark::RegisterBenchmark(("av/wrap_display_image/" + size).c_str(), WrapDisplayImage)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("av/by_hand_image/" + size).c_str(), ByHandImage)->Unit(benchmark::kMicrosecond);
    // Never destroyed: the rows refer to them until the program ends.
    static const auto& clips = *new std::vector<ThumbnailClip>(ThumbnailClips());
    for (const ThumbnailClip& clip : clips) {
        for (const bool ours : {true, false}) {
            benchmark::RegisterBenchmark(
                ("av/thumbnail_256/" + std::string(clip.name) + (ours ? "/mediautil" : "/ffmpegthumbnailer")).c_str(),
                [&clip, ours](benchmark::State& state) { Thumbnail(state, clip, ours); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const bool ours : {true, false}) {
        benchmark::RegisterBenchmark(
            (std::string("av/thumbnail_batch_300/320x240_h264") + (ours ? "/mediautil" : "/ffmpegthumbnailer")).c_str(),
            [ours](benchmark::State& state) { ThumbnailBatch(state, ours); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    // Once: a minute or more of one process, whose rise, not its time, is the row.
    benchmark::RegisterBenchmark("av/thumbnail_batch_memory/320x240_h264", ThumbnailBatchMemory)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond);
}

} // namespace Bench
} // namespace Ostrind
