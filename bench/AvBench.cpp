// SPDX-License-Identifier: MIT
// Decoded FFmpeg video through the video layer against the same frame made by hand: a 1080p
// BT.709 H.264 frame, WrapFrame + ForDisplay + FrameToImage, and the same pixels in a framework
// frame of the framework's own factory, tagged so that FrameToImage decodes them as BT.709.

#include "BenchSupport.h"
#include "FfmpegHandles.h"
#include "Registration.h"

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Frame.h>

#include <QImage>
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <memory>
#include <stdexcept>
#include <string>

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

} // namespace

void RegisterAvBenchmarks()
{
    const std::string size = SizeName(kHd);
    benchmark::RegisterBenchmark(("av/wrap_display_image/" + size).c_str(), WrapDisplayImage)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("av/by_hand_image/" + size).c_str(), ByHandImage)->Unit(benchmark::kMicrosecond);
}

} // namespace Bench
} // namespace Ostrind
