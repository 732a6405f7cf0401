// SPDX-License-Identifier: MIT
#pragma once

// Owners of FFmpeg's objects inside the video layer, so that every way out of a function,
// exceptions included, frees what FFmpeg allocated.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <memory>

namespace Ostrind::Av::Detail {

struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

using AvFramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

} // namespace Ostrind::Av::Detail
