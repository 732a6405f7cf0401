// SPDX-License-Identifier: MIT
#pragma once

// Decoding the tests' own videos with libavformat and libavcodec, with owners for FFmpeg's objects.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// By its path: the benchmarks include this header too, without the tests' include folders.
#include "../common/FfmpegHandles.h"

#include <QString>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace AvTest {

using PreviewTest::AvFramePtr;
using PreviewTest::CodecFreer;
using PreviewTest::CodecPtr;
using PreviewTest::FrameFreer;
using PreviewTest::PacketFreer;
using PreviewTest::PacketPtr;
struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

// An open video file with its best video stream's decoder; frames in order from Next.
class Decoder {
public:
    explicit Decoder(const QString& path)
    {
        AVFormatContext* opened = nullptr;
        if (avformat_open_input(&opened, path.toLocal8Bit().constData(), nullptr, nullptr) < 0) {
            throw std::runtime_error("cannot open " + path.toStdString());
        }
        m_input.reset(opened);
        if (avformat_find_stream_info(m_input.get(), nullptr) < 0) {
            throw std::runtime_error("no stream info in " + path.toStdString());
        }
        const AVCodec* codec = nullptr;
        const int index = av_find_best_stream(m_input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (index < 0 || codec == nullptr) {
            throw std::runtime_error("no video stream in " + path.toStdString());
        }
        m_stream = m_input->streams[index];
        m_codec.reset(avcodec_alloc_context3(codec));
        avcodec_parameters_to_context(m_codec.get(), m_stream->codecpar);
        if (avcodec_open2(m_codec.get(), codec, nullptr) < 0) {
            throw std::runtime_error("cannot open the decoder of " + path.toStdString());
        }
    }

    const AVStream& Stream() const { return *m_stream; }

    // The next decoded frame, null after the last.
    AvFramePtr Next()
    {
        AvFramePtr frame(av_frame_alloc());
        for (;;) {
            const int result = avcodec_receive_frame(m_codec.get(), frame.get());
            if (result == 0) {
                return frame;
            }
            if (result != AVERROR(EAGAIN)) {
                return nullptr;
            }
            if (av_read_frame(m_input.get(), m_packet.get()) < 0) {
                avcodec_send_packet(m_codec.get(), nullptr);
                continue;
            }
            if (m_packet->stream_index == m_stream->index) {
                avcodec_send_packet(m_codec.get(), m_packet.get());
            }
            av_packet_unref(m_packet.get());
        }
    }

private:
    InputPtr m_input;
    CodecPtr m_codec;
    AVStream* m_stream = nullptr;
    PacketPtr m_packet{av_packet_alloc()};
};

} // namespace AvTest
