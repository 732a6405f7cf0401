// SPDX-License-Identifier: MIT
// A 1080p PQ frame made fit for an sRGB screen: ForDisplay (zimg and BT.2390's EETF) against
// FFmpeg's own zscale + tonemap chain on the same frame, both on all cores and on one, in one run.
// And a 4K Dolby Vision profile 5 frame (its RPU applied: reshaping with MMR chroma, the RPU's
// matrices and PQ) beside a 4K PQ frame of the same colours, on all cores.

#include "DolbyVisionClip.h"
#include "FfmpegColour.h"

#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Framework.h>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mastering_display_metadata.h>
}

#include <QTemporaryDir>

#include <cstdint>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

using AvTest::AvFramePtr;
using AvTest::FilterGraph;

// The frame both sides convert: PQ in BT.2020, 10-bit 4:2:0, made by zscale from a gradient of
// colours whose light reaches past reference white, so that the curve has work everywhere.
const AVFrame& PqFrame()
{
    static const AvFramePtr frame = [] {
        const AvFramePtr rgb = AvTest::NewAvFrame(AV_PIX_FMT_RGB24, kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y) {
            std::uint8_t* line = rgb->data[0] + static_cast<std::ptrdiff_t>(y) * rgb->linesize[0];
            for (int x = 0; x < kWidth; ++x) {
                line[3 * x] = static_cast<std::uint8_t>(x * 255 / kWidth);
                line[3 * x + 1] = static_cast<std::uint8_t>(y * 255 / kHeight);
                line[3 * x + 2] = static_cast<std::uint8_t>((x + y) % 256);
            }
        }
        // SDR white at 1000 cd/m²: the whole range of a 1000 cd/m² master.
        AvFramePtr pq = FilterGraph(*rgb,
                                    "format=gbrp,zscale=pin=709:tin=iec61966-2-1:min=gbr:rin=full:p=2020:t=smpte2084:"
                                    "m=2020_ncl:r=limited:npl=1000,format=yuv420p10le",
                                    1)
                            .Run(*rgb);
        pq->color_primaries = AVCOL_PRI_BT2020;
        pq->color_trc = AVCOL_TRC_SMPTE2084;
        pq->colorspace = AVCOL_SPC_BT2020_NCL;
        pq->color_range = AVCOL_RANGE_MPEG;
        return pq;
    }();
    return *frame;
}

// threads: 0 for every core (the framework's default worker count), 1 for the caller's alone.
void ForDisplayPq(benchmark::State& state)
{
    Ostrind::Core::CoreManager& core = Ostrind::Core::CoreManager::Instance();
    const unsigned workers = core.GetWorkerThreads();
    if (state.range(0) == 1) {
        core.SetWorkerThreads(0);
    }
    const boost::intrusive_ptr<Ostrind::Proc::IDataVideo> frame = Ostrind::Av::WrapFrame(PqFrame());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Ostrind::Av::ForDisplay(frame));
    }
    core.SetWorkerThreads(workers);
}

// The chain FFmpeg's users run to tone-map HDR to SDR: linear light, BT.709 primaries, Hable's
// curve, BT.709 SDR.
void FfmpegZscaleTonemap(benchmark::State& state)
{
    const AVFrame& frame = PqFrame();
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

} // namespace

BENCHMARK_CAPTURE(ForDisplayUhd, pq, &UhdFrames::pq)->Name("tonemap_4k/fordisplay_pq")->UseRealTime();
BENCHMARK_CAPTURE(ForDisplayUhd, dv5, &UhdFrames::vision)->Name("tonemap_4k/fordisplay_dolby_vision_5")->UseRealTime();
BENCHMARK_CAPTURE(ForDisplayUhd, dv5_polynomial, &UhdFrames::polynomial)
    ->Name("tonemap_4k/fordisplay_dolby_vision_5_polynomial")
    ->UseRealTime();
BENCHMARK(ForDisplayPq)->Name("tonemap_pq_1080p/fordisplay")->ArgName("threads")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(FfmpegZscaleTonemap)
    ->Name("tonemap_pq_1080p/ffmpeg_zscale_tonemap")
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime();

int main(int argc, char** argv)
{
    av_log_set_level(AV_LOG_ERROR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
