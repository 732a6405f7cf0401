// SPDX-License-Identifier: MIT
// PQ and HLG frames made fit for an sRGB screen, at 1080p and 2160p: ForDisplay through its table
// (the default) and through the exact road (zimg and BT.2390's EETF per pixel), against FFmpeg's
// own zscale + tonemap chain and its libplacebo filter (BT.2390, on Mesa's CPU Vulkan driver,
// lavapipe, where it runs) on the same frame, on all cores and on one, in one run.
// And a 4K Dolby Vision profile 5 frame (its RPU applied: reshaping with MMR chroma, the RPU's
// matrices and PQ) beside a 4K PQ frame of the same colours, on all cores.

#include "DolbyVisionClip.h"
#include "FfmpegColour.h"

#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Framework.h>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/mastering_display_metadata.h>
}

#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace {

using AvTest::AvFramePtr;
using AvTest::FilterGraph;

struct Clip {
    int width;
    int height;
    int transfer; // AVCOL_TRC_SMPTE2084 or AVCOL_TRC_ARIB_STD_B67
    AVPixelFormat format;
};

// The frame every side converts: BT.2020, 10-bit 4:2:0, made by zscale from a gradient of colours
// whose light reaches past reference white (SDR white at 1000 cd/m²), so that the curve has work
// everywhere. Made once per clip.
const AVFrame& HdrFrame(const Clip& clip)
{
    static auto& made = *new std::map<std::tuple<int, int, int, int>, AvFramePtr>();
    AvFramePtr& frame = made[{clip.width, clip.height, clip.transfer, clip.format}];
    if (frame) {
        return *frame;
    }
    const AvFramePtr rgb = AvTest::NewAvFrame(AV_PIX_FMT_RGB24, clip.width, clip.height);
    for (int y = 0; y < clip.height; ++y) {
        std::uint8_t* line = rgb->data[0] + static_cast<std::ptrdiff_t>(y) * rgb->linesize[0];
        for (int x = 0; x < clip.width; ++x) {
            line[3 * x] = static_cast<std::uint8_t>(x * 255 / clip.width);
            line[3 * x + 1] = static_cast<std::uint8_t>(y * 255 / clip.height);
            line[3 * x + 2] = static_cast<std::uint8_t>((x + y) % 256);
        }
    }
    const bool pq = clip.transfer == AVCOL_TRC_SMPTE2084;
    const std::string filters = std::string("format=gbrp,zscale=pin=709:tin=iec61966-2-1:min=gbr:rin=full:p=2020:t=") +
                                (pq ? "smpte2084" : "arib-std-b67") +
                                ":m=2020_ncl:r=limited:npl=1000,format=" + av_get_pix_fmt_name(clip.format);
    frame = FilterGraph(*rgb, filters, 1).Run(*rgb);
    frame->color_primaries = AVCOL_PRI_BT2020;
    frame->color_trc = static_cast<AVColorTransferCharacteristic>(clip.transfer);
    frame->colorspace = AVCOL_SPC_BT2020_NCL;
    frame->color_range = AVCOL_RANGE_MPEG;
    return *frame;
}

// threads: 0 for every core (the framework's default worker count), 1 for the caller's alone.
void ForDisplayHdr(benchmark::State& state, Clip clip, Ostrind::Av::HdrRoad road)
{
    Ostrind::Core::CoreManager& core = Ostrind::Core::CoreManager::Instance();
    const unsigned workers = core.GetWorkerThreads();
    if (state.range(0) == 1) {
        core.SetWorkerThreads(0);
    }
    const boost::intrusive_ptr<Ostrind::Proc::IDataVideo> frame = Ostrind::Av::WrapFrame(HdrFrame(clip));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Ostrind::Av::ForDisplay(frame, {}, road));
    }
    core.SetWorkerThreads(workers);
}

// The chain FFmpeg's users run to tone-map HDR to SDR: linear light, BT.709 primaries, Hable's
// curve, BT.709 SDR.
void FfmpegZscaleTonemap(benchmark::State& state, Clip clip)
{
    const AVFrame& frame = HdrFrame(clip);
    FilterGraph graph(frame,
                      "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
                      "zscale=t=bt709:m=bt709:r=tv,format=yuv420p",
                      static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(graph.Run(frame));
    }
}

// 4K frames tiled from the patches of the Dolby Vision tests, 60 pixels wide (up to 1000 cd/m²): the
// profile 5 one coded for an RPU of MMR chroma, which it carries as FFmpeg's decoder exports it;
// the PQ one its HDR10 coding with MaxCLL 1000.
struct UhdFrames {
    AvFramePtr vision;     // MMR chroma (orders 1 to 3, two pieces for one component)
    AvFramePtr polynomial; // polynomial curves only
    AvFramePtr pq;
};

// A 4K frame of the light coded for the scene's RPU, carrying that RPU as FFmpeg's decoder exports
// it (the small frame is written by libx265 and decoded, then tiled).
AvFramePtr UhdVision(const AvTest::LightPicture& light, const AvTest::DoviScene& scene)
{
    std::vector<AvFramePtr> small;
    small.push_back(AvTest::CodedForRpu(light, scene));
    QTemporaryDir dir;
    const QString clip = dir.filePath("dv5.mkv");
    if (!AvTest::WriteDolbyVisionVideo(clip, small, {scene}).empty()) {
        throw std::runtime_error("cannot write a Dolby Vision clip");
    }
    AvTest::Decoder decoder(clip);
    const AvFramePtr decoded = decoder.Next();
    const AVFrameSideData* rpu = decoded ? av_frame_get_side_data(decoded.get(), AV_FRAME_DATA_DOVI_METADATA) : nullptr;
    if (rpu == nullptr) {
        throw std::runtime_error("the Dolby Vision clip's frame has no RPU");
    }
    AvFramePtr vision = AvTest::Tiled(*decoded, 3840, 2160);
    av_frame_new_side_data_from_buf(vision.get(), AV_FRAME_DATA_DOVI_METADATA, av_buffer_ref(rpu->buf));
    return vision;
}

const UhdFrames& Uhd()
{
    static const UhdFrames& frames = *new UhdFrames([] {
        const AvTest::LightPicture light = AvTest::PatchLight(480, 270, 1000);
        UhdFrames made;
        made.vision = UhdVision(light, AvTest::MmrScene(1000));
        made.polynomial = UhdVision(light, AvTest::PolynomialScene(1000));
        made.pq = AvTest::Tiled(*AvTest::CodedInPq(light), 3840, 2160);
        av_content_light_metadata_create_side_data(made.pq.get())->MaxCLL = 1000;
        return made;
    }());
    return frames;
}

void ForDisplayUhd(benchmark::State& state, const AvFramePtr UhdFrames::*which)
{
    const boost::intrusive_ptr<Ostrind::Proc::IDataVideo> frame = Ostrind::Av::WrapFrame(*(Uhd().*which));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Ostrind::Av::ForDisplay(frame));
    }
}

struct DeviceFree {
    void operator()(AVBufferRef* device) const { av_buffer_unref(&device); }
};
using Device = std::unique_ptr<AVBufferRef, DeviceFree>;

// A Vulkan device on lavapipe; with one rasteriser thread or as many as it takes. Null where
// there is none (no Vulkan loader, no lavapipe, FFmpeg built without Vulkan).
AVBufferRef* LavapipeDevice(bool oneThread)
{
    static auto& devices = *new std::map<bool, Device>();
    auto found = devices.find(oneThread);
    if (found != devices.end()) {
        return found->second.get();
    }
    // lavapipe reads its thread count when a device is made; this program makes both.
    if (oneThread) {
        setenv("LP_NUM_THREADS", "1", 1);
    } else {
        unsetenv("LP_NUM_THREADS");
    }
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VULKAN, nullptr, nullptr, 0) < 0) {
        device = nullptr;
    }
    return devices.emplace(oneThread, Device(device)).first->second.get();
}

// libplacebo's BT.2390 on the largest component (as ForDisplay's curve), to sRGB in RGBA: the
// frame uploaded, mapped and downloaded, as a CPU-only program would use it.
void FfmpegLibplacebo(benchmark::State& state, Clip clip)
{
    AVBufferRef* device = LavapipeDevice(state.range(0) == 1);
    if (device == nullptr) {
        state.SkipWithError("no Vulkan device on lavapipe (mesa-vulkan-drivers)");
        return;
    }
    const AVFrame& frame = HdrFrame(clip);
    std::unique_ptr<FilterGraph> graph;
    try {
        graph = std::make_unique<FilterGraph>(
            frame,
            "hwupload,libplacebo=tonemapping=bt.2390:tonemapping_mode=max:colorspace=bt709:color_primaries=bt709:"
            "color_trc=iec61966-2-1:range=pc:format=rgba,hwdownload,format=rgba",
            1, device);
        benchmark::DoNotOptimize(graph->Run(frame));
    } catch (const std::exception& error) {
        state.SkipWithError(("libplacebo cannot run: " + std::string(error.what())).c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(graph->Run(frame));
    }
}

void Register()
{
    benchmark::RegisterBenchmark("tonemap_4k/fordisplay_pq", ForDisplayUhd, &UhdFrames::pq)->UseRealTime();
    benchmark::RegisterBenchmark("tonemap_4k/fordisplay_dolby_vision_5", ForDisplayUhd, &UhdFrames::vision)
        ->UseRealTime();
    benchmark::RegisterBenchmark("tonemap_4k/fordisplay_dolby_vision_5_polynomial", ForDisplayUhd,
                                 &UhdFrames::polynomial)
        ->UseRealTime();
    const std::pair<const char*, Clip> clips[] = {
        {"tonemap_pq_1080p", {1920, 1080, AVCOL_TRC_SMPTE2084, AV_PIX_FMT_YUV420P10LE}},
        {"tonemap_pq_2160p", {3840, 2160, AVCOL_TRC_SMPTE2084, AV_PIX_FMT_YUV420P10LE}},
        {"tonemap_pq_2160p_p010", {3840, 2160, AVCOL_TRC_SMPTE2084, AV_PIX_FMT_P010LE}},
        {"tonemap_hlg_2160p", {3840, 2160, AVCOL_TRC_ARIB_STD_B67, AV_PIX_FMT_YUV420P10LE}},
    };
    for (const auto& [name, clip] : clips) {
        const std::string prefix = name;
        const bool peers = prefix == "tonemap_pq_1080p" || prefix == "tonemap_pq_2160p";
        benchmark::RegisterBenchmark((prefix + "/fordisplay").c_str(), ForDisplayHdr, clip, Ostrind::Av::HdrRoad::Table)
            ->ArgName("threads")
            ->Arg(0)
            ->Arg(1)
            ->UseRealTime();
        benchmark::RegisterBenchmark((prefix + "/fordisplay_exact").c_str(), ForDisplayHdr, clip,
                                     Ostrind::Av::HdrRoad::Exact)
            ->ArgName("threads")
            ->Arg(0)
            ->Arg(1)
            ->UseRealTime();
        if (peers) {
            benchmark::RegisterBenchmark((prefix + "/ffmpeg_zscale_tonemap").c_str(), FfmpegZscaleTonemap, clip)
                ->ArgName("threads")
                ->Arg(0)
                ->Arg(1)
                ->UseRealTime();
            benchmark::RegisterBenchmark((prefix + "/ffmpeg_libplacebo").c_str(), FfmpegLibplacebo, clip)
                ->ArgName("threads")
                ->Arg(0)
                ->Arg(1)
                ->UseRealTime();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    av_log_set_level(AV_LOG_ERROR);
    // lavapipe, Mesa's Vulkan on the CPU, unless the caller chose a driver.
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
