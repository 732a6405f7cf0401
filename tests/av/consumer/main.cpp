// SPDX-License-Identifier: MIT
// av-consumer HD-VIDEO SD-VIDEO PQ-VIDEO HLG-VIDEO: decodes the first frame of each with
// libavcodec, wraps it with Ostrind::Av, frees the AVFrame and the decoder, and shows it through
// ForDisplay and MediaUtil. HD-VIDEO: 1280 x 720 BT.709 colour bars; SD-VIDEO: 720 x 576 BT.601
// bars with 16:15 pixels; PQ-VIDEO and HLG-VIDEO: BT.2020 HDR made from SDR patches (75 % bars
// above; full-scale colours, greys and a skin tone below) with SDR white at 203 cd/m², the PQ one
// with a MaxCLL of 203 cd/m².

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Frame.h>

#include <QColor>
#include <QImage>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace {

int failures = 0;

void Check(bool ok, const std::string& what)
{
    if (!ok) {
        std::cerr << "FAILED: " << what << '\n';
        ++failures;
    }
}

struct Decoded {
    boost::intrusive_ptr<Ostrind::Proc::IDataVideo> frame;
    const std::uint8_t* decoderPlane = nullptr;
};

// The first frame of the file, wrapped; everything FFmpeg allocated is freed on return.
Decoded FirstFrame(const char* path)
{
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path, nullptr, nullptr) < 0) {
        std::cerr << "cannot open " << path << '\n';
        std::exit(2);
    }
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> inputOwner(
        input, [](AVFormatContext* context) { avformat_close_input(&context); });
    // Matroska and MP4 keep the HDR metadata (mastering display, content light levels) with the
    // stream: into the first packet with it, whence libavcodec puts it on the frame, where
    // ForDisplay finds the content's peak. Before the probe, which reads the first packets.
    av_format_inject_global_side_data(input);
    if (avformat_find_stream_info(input, nullptr) < 0) {
        std::cerr << "cannot read " << path << '\n';
        std::exit(2);
    }
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0) {
        std::cerr << path << " has no video\n";
        std::exit(2);
    }
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
        avcodec_alloc_context3(codec), [](AVCodecContext* context) { avcodec_free_context(&context); });
    avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar);
    decoder->thread_count = 0;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        std::cerr << "cannot decode " << path << '\n';
        std::exit(2);
    }
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    while (avcodec_receive_frame(decoder.get(), frame.get()) == AVERROR(EAGAIN)) {
        if (av_read_frame(input, packet.get()) < 0) {
            avcodec_send_packet(decoder.get(), nullptr);
            continue;
        }
        if (packet->stream_index == stream) {
            avcodec_send_packet(decoder.get(), packet.get());
        }
        av_packet_unref(packet.get());
    }
    // Matroska and MP4 often carry the pixel aspect ratio only in the container.
    frame->sample_aspect_ratio = av_guess_sample_aspect_ratio(input, input->streams[stream], frame.get());
    return {Ostrind::Av::WrapFrame(*frame), frame->data[0]};
}

// The 75 % bars, left to right, as an sRGB screen shows them.
constexpr int kBars[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                             {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};

void CheckBars(const QImage& image, const std::string& label)
{
    for (int bar = 0; bar < 8; ++bar) {
        const QRgb pixel = image.pixel(image.width() * (2 * bar + 1) / 16, image.height() / 3);
        const int got[3] = {qRed(pixel), qGreen(pixel), qBlue(pixel)};
        for (int c = 0; c < 3; ++c) {
            Check(std::abs(got[c] - kBars[bar][c]) <= 8, label + ": bar " + std::to_string(bar) + " channel " +
                                                             std::to_string(c) + " is " + std::to_string(got[c]) +
                                                             ", not " + std::to_string(kBars[bar][c]));
        }
    }
}

// What the HDR clips were made from: the 75 % bars above, the bright patches below.
constexpr int kBright[8][3] = {{255, 255, 255}, {128, 128, 128}, {255, 0, 0},  {0, 255, 0},
                               {0, 0, 255},     {255, 255, 0},   {48, 48, 48}, {224, 172, 140}};

// Hue in degrees, saturation and value (HSV) of an RGB colour, as Qt reckons them.
struct Hsv {
    double hue;
    double saturation;
    double value;
};

Hsv HsvOf(int red, int green, int blue)
{
    const QColor colour(red, green, blue);
    return {colour.hsvHueF() * 360, colour.hsvSaturationF(), colour.valueF()};
}

// Tone-mapped HDR against the SDR patches it was made from: each patch's hue within 4 degrees,
// its saturation within 0.04 and, up to `greysUpTo` (where the tone curve leaves light alone), its
// grey level within 3 of 255; full-scale white within [whiteLow, whiteHigh]. Not 3 degrees: 10-bit
// PQ leaves full-scale green a trace of red that sRGB's steep curve near black makes 13 of 255
// (3.1 degrees), as FFmpeg's zscale shows it too.
void CheckHdr(const QImage& image, const std::string& label, double greysUpTo, int whiteLow, int whiteHigh)
{
    for (int patch = 0; patch < 16; ++patch) {
        const int* source = patch < 8 ? kBars[patch] : kBright[patch - 8];
        const QRgb pixel = image.pixel(image.width() * (2 * (patch % 8) + 1) / 16,
                                       patch < 8 ? image.height() / 4 : image.height() * 3 / 4);
        const Hsv want = HsvOf(source[0], source[1], source[2]);
        const Hsv got = HsvOf(qRed(pixel), qGreen(pixel), qBlue(pixel));
        const std::string where = label + ": patch " + std::to_string(patch) + "'s ";
        const double hueDistance = std::fabs(got.hue - want.hue);
        if (want.saturation > 0.1) {
            Check(std::min(hueDistance, 360 - hueDistance) < 4,
                  where + "hue is " + std::to_string(got.hue) + ", not " + std::to_string(want.hue));
        }
        Check(std::fabs(got.saturation - want.saturation) <= 0.04,
              where + "saturation is " + std::to_string(got.saturation) + ", not " + std::to_string(want.saturation));
        if (want.value <= greysUpTo) {
            Check(std::fabs(got.value - want.value) <= 3.0 / 255,
                  where + "grey level is " + std::to_string(got.value) + ", not " + std::to_string(want.value));
        }
    }
    const int white = qRed(image.pixel(image.width() / 16, image.height() * 3 / 4));
    Check(white >= whiteLow && white <= whiteHigh, label + ": full-scale white is " + std::to_string(white) +
                                                       ", not in [" + std::to_string(whiteLow) + ", " +
                                                       std::to_string(whiteHigh) + "]");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: av-consumer HD-VIDEO SD-VIDEO PQ-VIDEO HLG-VIDEO\n";
        return 2;
    }
    const Ostrind::Util::ImageUtils utils;

    const Decoded hd = FirstFrame(argv[1]);
    const auto shownHd = Ostrind::Av::ForDisplay(hd.frame);
    const auto& readOnly = static_cast<const Ostrind::Proc::IDataVideo&>(*shownHd);
    Check(readOnly.GetPlane(0).data == hd.decoderPlane, "BT.709 HD reaches FrameToImage in the decoder's own buffer");
    const QImage hdImage = utils.FrameToImage(shownHd);
    Check(hdImage.size() == QSize(1280, 720), "BT.709 HD shows at 1280 x 720");
    CheckBars(hdImage, "BT.709 HD");

    const Decoded sd = FirstFrame(argv[2]);
    const QImage sdImage = utils.FrameToImage(Ostrind::Av::ForDisplay(sd.frame));
    Check(sdImage.size() == QSize(768, 576), "BT.601 SD with 16:15 pixels shows at 768 x 576, not " +
                                                 std::to_string(sdImage.width()) + " x " +
                                                 std::to_string(sdImage.height()));
    CheckBars(sdImage, "BT.601 SD");

    // PQ content that reaches only reference white (its MaxCLL) needs no compression: it shows as
    // the SDR source did, white included.
    const QImage pqImage = utils.FrameToImage(Ostrind::Av::ForDisplay(FirstFrame(argv[3]).frame));
    CheckHdr(pqImage, "PQ", 1.0, 250, 255);
    // HLG at its nominal 1000 cd/m² peak: the greys up to the 75 % bars as they were, and room
    // left above reference white for highlights.
    const QImage hlgImage = utils.FrameToImage(Ostrind::Av::ForDisplay(FirstFrame(argv[4]).frame));
    CheckHdr(hlgImage, "HLG", 0.76, 220, 240);

    if (failures == 0) {
        std::cout << "av-consumer: ok (Qt " << qVersion() << ")\n";
    }
    return failures == 0 ? 0 : 1;
}
