// SPDX-License-Identifier: MIT
// FFmpeg's sws_scale on the same pictures the conversion rows convert, on one thread and on
// several: the peer a program without the library would call. Each call converts into a picture
// that exists already, so the peer pays for no allocation at all.

#include "BenchSupport.h"
#include "ColorBars.h"
#include "Registration.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace Ostrind {
namespace Bench {
namespace {

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using AvFrame = std::unique_ptr<AVFrame, FrameFree>;

struct ScalerFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using Scaler = std::unique_ptr<SwsContext, ScalerFree>;

struct Peer {
    PixFmt ours;
    AVPixelFormat theirs;
    const char* name;
};

AvFrame NewFrame(AVPixelFormat format, const FrameSize& size)
{
    AvFrame frame(av_frame_alloc());
    frame->format = format;
    frame->width = static_cast<int>(size.width);
    frame->height = static_cast<int>(size.height);
    if (av_frame_get_buffer(frame.get(), 64) < 0) {
        return nullptr;
    }
    return frame;
}

// The picture the conversion rows convert, as a reference-counted FFmpeg frame (sws_scale_frame
// would copy any other).
AvFrame SourceFrame(const Peer& peer, const FrameSize& size)
{
    AvFrame frame = NewFrame(peer.theirs, size);
    if (!frame) {
        return nullptr;
    }
    const auto bars = MakeBenchFrame(peer.ours, size);
    for (std::size_t index = 0; index < bars->GetPlaneCount(); ++index) {
        const Proc::Details::PlaneTemplate<1> plane = static_cast<const Proc::IDataVideo&>(*bars).GetPlane(index);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::memcpy(frame->data[index] + static_cast<std::ptrdiff_t>(row) * frame->linesize[index],
                        plane.data + static_cast<std::int64_t>(row) * plane.stride, plane.rowBytes);
        }
    }
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = AVCOL_RANGE_MPEG;
    return frame;
}

// sws_scale_frame to BGR0 (BGRA for a BGRA source) of the same size, default bilinear flags, on
// `threads` threads of its own.
void SwsScale(benchmark::State& state, Peer peer, FrameSize size, int threads)
{
    const AvFrame source = SourceFrame(peer, size);
    const AVPixelFormat target = peer.theirs == AV_PIX_FMT_BGRA ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0;
    AvFrame destination = NewFrame(target, size);
    Scaler scaler(sws_alloc_context());
    if (!Expect(state, source && destination && scaler, "no FFmpeg frame or scaler")) {
        return;
    }
    av_opt_set_int(scaler.get(), "srcw", source->width, 0);
    av_opt_set_int(scaler.get(), "srch", source->height, 0);
    av_opt_set_int(scaler.get(), "src_format", peer.theirs, 0);
    av_opt_set_int(scaler.get(), "dstw", source->width, 0);
    av_opt_set_int(scaler.get(), "dsth", source->height, 0);
    av_opt_set_int(scaler.get(), "dst_format", target, 0);
    av_opt_set_int(scaler.get(), "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(scaler.get(), "threads", threads, 0);
    if (!Expect(state, sws_init_context(scaler.get(), nullptr, nullptr) >= 0, "sws_init_context failed") ||
        !Expect(state, sws_scale_frame(scaler.get(), destination.get(), source.get()) >= 0, "sws_scale_frame failed")) {
        return;
    }
    for (auto _ : state) {
        sws_scale_frame(scaler.get(), destination.get(), source.get());
        benchmark::DoNotOptimize(destination->data[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

int Cores()
{
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : static_cast<int>(count);
}

// Named .../one_thread, .../cores or .../N_threads; wall-clock time, the scaler's threads being its own.
void RegisterPeer(const Peer& peer, const FrameSize& size, int threads)
{
    const std::string count = threads == 1         ? std::string("one_thread")
                              : threads == Cores() ? std::string("cores")
                                                   : std::to_string(threads) + "_threads";
    const std::string name = std::string("peer/sws_scale/") + peer.name + "/" + SizeName(size) + "/" + count;
    benchmark::RegisterBenchmark(name.c_str(), SwsScale, peer, size, threads)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
}

} // namespace

void RegisterPeerBenchmarks()
{
    const Peer yuv420p{PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, "yuv420p"};
    for (const FrameSize& size : kSweepSizes) {
        RegisterPeer(yuv420p, size, 1);
        RegisterPeer(yuv420p, size, Cores());
    }
    for (const Peer& deep : {Peer{PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P10LE, "yuv420p10le"},
                             Peer{PIX_FMT_P010LE, AV_PIX_FMT_P010LE, "p010le"}}) {
        RegisterPeer(deep, {1920, 1080}, 1);
        RegisterPeer(deep, {1920, 1080}, Cores());
    }
    RegisterPeer(Peer{PIX_FMT_BGRA, AV_PIX_FMT_BGRA, "bgra"}, {3840, 2160}, 4);
}

} // namespace Bench
} // namespace Ostrind
