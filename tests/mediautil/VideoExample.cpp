// SPDX-License-Identifier: MIT
// The example "Showing FFmpeg video" of docs/usage.md, word for word between the markers
// (docs_examples checks); UsageExamplesTest runs it on a short video.

#include "UsageExamples.h"

// example for docs/usage.md
#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Av/Picture.h>
#include <Ostrind/Av/Rotation.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>

// Plays the video of a file in a label at its frame rate, on the GUI thread, and returns the
// number of frames shown. Throws std::runtime_error for a file it cannot read or decode, and
// std::invalid_argument (from the layer) for frames it cannot show.
int PlayVideo(QLabel& label, const Ostrind::Util::ImageUtils& utils, const std::string& path)
{
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        throw std::runtime_error("cannot open " + path);
    }
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(
        opened, [](AVFormatContext* context) { avformat_close_input(&context); });
    const AVCodec* codec = nullptr;
    const int index = avformat_find_stream_info(input.get(), nullptr) < 0
                          ? -1
                          : av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0) {
        throw std::runtime_error(path + " has no video stream we can decode");
    }
    AVStream* stream = input->streams[index];
    const std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
        avcodec_alloc_context3(codec), [](AVCodecContext* context) { avcodec_free_context(&context); });
    if (avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        throw std::runtime_error("cannot decode " + path);
    }
    // Video from a phone held upright carries a display matrix in its stream: turn its frames as
    // it says (a matrix on the frames themselves the step finds on its own).
    Ostrind::Av::PictureOptions options;
    if (const auto* matrix = reinterpret_cast<const std::int32_t*>(
            av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
        std::array<std::int32_t, 9> values{};
        std::copy(matrix, matrix + 9, values.begin());
        options.orientation = Ostrind::Av::OrientationFromDisplayMatrix(values);
    }
    // Decoded frames in, pictures out: deinterlaced, in the colours an sRGB screen should show
    // (BT.601, BT.709, BT.2020, HDR), upright. An interlaced frame comes out with the next one.
    Ostrind::Av::PictureStream pictures(options);
    const AVRational rate = av_guess_frame_rate(input.get(), stream, nullptr);
    const double frameMs = rate.num > 0 && rate.den > 0 ? 1000.0 * rate.den / rate.num : 40;

    const std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                                [](AVPacket* p) { av_packet_free(&p); });
    const std::unique_ptr<AVFrame, void (*)(AVFrame*)> decoded(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    QElapsedTimer clock;
    clock.start();
    int shown = 0;
    const auto show = [&](const boost::intrusive_ptr<Ostrind::Proc::IDataVideo>& picture) {
        const QImage image = utils.FrameToImage(picture);
        // Each frame waits for its time; the label repaints meanwhile.
        while (clock.elapsed() < shown * frameMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        label.setPixmap(QPixmap::fromImage(image));
        ++shown;
    };
    bool ended = false;
    for (;;) {
        const int result = avcodec_receive_frame(decoder.get(), decoded.get());
        if (result == AVERROR(EAGAIN) && !ended) {
            // The decoder wants more: the next packet of the stream, or the end.
            if (av_read_frame(input.get(), packet.get()) < 0) {
                ended = true;
                avcodec_send_packet(decoder.get(), nullptr);
            } else {
                if (packet->stream_index == index) {
                    avcodec_send_packet(decoder.get(), packet.get());
                }
                av_packet_unref(packet.get());
            }
            continue;
        }
        if (result < 0) {
            break; // the end (AVERROR_EOF), or a decoder that gave up
        }
        // Matroska and MP4 often carry the pixel aspect ratio only in the container.
        decoded->sample_aspect_ratio = av_guess_sample_aspect_ratio(input.get(), stream, decoded.get());
        // No copy: the framework frame keeps the decoder's buffers as long as it lives.
        const auto frame = Ostrind::Av::WrapFrame(*decoded);
        av_frame_unref(decoded.get());
        for (const auto& picture : pictures.Push(frame)) {
            show(picture);
        }
    }
    // The frame held back for the one after it, if any.
    for (const Ostrind::Av::DecodedFrame& last : pictures.Flush()) {
        show(last.frame);
    }
    return shown;
}
// end of example
