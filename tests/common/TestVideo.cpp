// SPDX-License-Identifier: MIT
#include "TestVideo.h"

#include "FfmpegHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <QFile>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace PreviewTest {
namespace {

// A numbered frame: kNumberBits columns across the lower quarter, light for a one, dark for a zero.
constexpr int kNumberBits = 12;
// Light and dark lie well either side of the 128 that NumberShown compares with: in limited range
// at 8 bits, 0.9 encodes to luma 213 and 0.1 to 38.
constexpr double kNumberOne = 0.9;
constexpr double kNumberZero = 0.1;

// Owns the muxer context together with its open file, so that each early return in the writers
// below releases both.
struct OutputCloser {
    void operator()(AVFormatContext* context) const
    {
        // pb stays null until StartWriting opens the file; a failure before that leaves only the
        // context to free. avformat_free_context does not close pb, so the file is closed first.
        if (context->pb != nullptr) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

// The result is never empty, which matters because callers take an empty string for success.
std::string Failed(const char* step, int code)
{
    return std::string(step) + ": " + AvError(code);
}

// The shares of red and blue in luma; green has the rest, 1 - kr - kb.
struct Weights {
    double kr;
    double kb;
};

// Codes without a case of their own get the BT.601 weights, Unspecified among them, so Write puts
// barsMatrix in its place before calling.
Weights WeightsOf(int matrix)
{
    switch (matrix) {
    case Ostrind::Conf::Matrix::BT709:
        return {0.2126, 0.0722};
    case Ostrind::Conf::Matrix::BT2020NCL:
        return {0.2627, 0.0593};
    default:
        return {0.299, 0.114};
    }
}

// Y, Cb, Cr of an RGB colour (components 0..1) at `bits` bits.
std::array<int, 3> Encode(double r, double g, double b, Weights w, bool fullRange, int bits)
{
    const double y = w.kr * r + (1 - w.kr - w.kb) * g + w.kb * b;
    // Dividing by twice the largest possible difference keeps Cb and Cr within -0.5..0.5: pure
    // blue in BT.709 has y = 0.0722 and cb = 0.9278 / 1.8556 = 0.5.
    const double cb = (b - y) / (2 * (1 - w.kb));
    const double cr = (r - y) / (2 * (1 - w.kr));
    // The levels below are written for 8 bits and multiplied up: at 10 bits the scale is 4, so
    // limited range white, 235, becomes 940.
    const double scale = std::ldexp(1.0, bits - 8);
    auto level = [scale](double value) { return static_cast<int>(std::lround(value * scale)); };
    if (fullRange) {
        // Nothing is clamped here. The bars stop at 0.75, so their highest chroma is 128 + 0.375 *
        // 255, about 224, which fits 8 bits; a fully saturated blue would round to 256 and not
        // fit.
        return {level(y * 255), level(128 + cb * 255), level(128 + cr * 255)};
    }
    // The 75% white bar, for example, gives 16 + 0.75 * 219 = 180.25, so luma 180, with both
    // chroma values at 128.
    return {level(16 + y * 219), level(128 + cb * 224), level(128 + cr * 224)};
}

// White, yellow, cyan, green, magenta, red, blue and black, from left to right. SampleAt divides
// the width by the same count of eight.
constexpr std::array<std::array<double, 3>, 8> kBars = {{
    {0.75, 0.75, 0.75},
    {0.75, 0.75, 0},
    {0, 0.75, 0.75},
    {0, 0.75, 0},
    {0.75, 0, 0.75},
    {0.75, 0, 0},
    {0, 0, 0.75},
    {0, 0, 0},
}};

// The frame's picture at luma position x, y: bars above, the marker grey below.
std::array<int, 3> SampleAt(int x, int y, int width, int height, int index, Weights w, bool fullRange, int bits,
                            bool numbered = false, bool flat = false, bool interlaced = false)
{
    // The tests run in order of precedence: the interlaced area wins over flat, and flat wins over
    // the number and the marker.
    if (interlaced && y < height * 3 / 4) {
        // Even rows are the top field. In frame 0 the edge is at 40 on even rows and 44 on odd
        // ones, so pixel 41 is black in row 0 and white in row 1. At a width of 64 the edge
        // reaches the right side in frame 3, and nothing moves after that. Chroma rows of 4:2:0
        // arrive with even y only, which makes no difference because grey has the same chroma at
        // any level.
        const double grey = x < FieldEdge(index, y % 2) ? 1.0 : 0.0;
        return Encode(grey, grey, grey, w, fullRange, bits);
    }
    // The whole frame takes the marker's level, so the lower quarter still tells the index through
    // FrameFromMarker, but a numbered video shows no number in these frames.
    if (flat) {
        const double grey = MarkerLevel(index) / 255.0;
        return Encode(grey, grey, grey, w, fullRange, bits);
    }
    if (numbered && y >= height * 3 / 4) {
        // The highest bit is the leftmost column. At width 64, x = 0 gives bit 11 and x = 63 gives
        // bit 0; index 5 lights columns 9 and 11. Indexes from 4096 up lose their higher bits.
        const int bit = kNumberBits - 1 - x * kNumberBits / width;
        const double grey = (index >> bit & 1) != 0 ? kNumberOne : kNumberZero;
        return Encode(grey, grey, grey, w, fullRange, bits);
    }
    if (y >= height * 3 / 4) {
        const double grey = MarkerLevel(index) / 255.0;
        return Encode(grey, grey, grey, w, fullRange, bits);
    }
    // x is below width, so the quotient is at most 7; at width 64 each bar is 8 pixels wide.
    const auto& bar = kBars[static_cast<std::size_t>(x * 8 / width)];
    return Encode(bar[0], bar[1], bar[2], w, fullRange, bits);
}

// The frame must already have its buffers, and its format must be planar with one component in
// each of three planes, because each plane is written as a plain run of samples. The depth of the
// first component is used for all three.
void Fill(AVFrame& frame, int index, Weights w, bool fullRange, bool numbered = false, bool flat = false,
          bool interlaced = false)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    const int bits = descriptor->comp[0].depth;
    const bool wide = bits > 8;
    for (int plane = 0; plane < 3; ++plane) {
        const int xShift = plane == 0 ? 0 : descriptor->log2_chroma_w;
        const int yShift = plane == 0 ? 0 : descriptor->log2_chroma_h;
        // Rounded up, as FFmpeg sizes subsampled planes: a width of 65 has 33 chroma columns in
        // 4:2:0.
        const int width = AV_CEIL_RSHIFT(frame.width, xShift);
        const int height = AV_CEIL_RSHIFT(frame.height, yShift);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* line = frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane];
            for (int x = 0; x < width; ++x) {
                // A chroma sample takes the colour of the luma position at its top left, without
                // averaging, so each block of pixels should lie within one bar for exact colours.
                const int value = SampleAt(x << xShift, y << yShift, frame.width, frame.height, index, w, fullRange,
                                           bits, numbered, flat, interlaced)[static_cast<std::size_t>(plane)];
                // Samples deeper than 8 bits take two bytes, low byte first, with the value in the
                // low bits: 940 is stored as ac 03. The line size is in bytes, hence 2 * x.
                if (wide) {
                    line[2 * x] = static_cast<std::uint8_t>(value & 0xff);
                    line[2 * x + 1] = static_cast<std::uint8_t>(value >> 8);
                } else {
                    line[x] = static_cast<std::uint8_t>(value);
                }
            }
        }
    }
}

// Opens the output and its file; the caller adds streams first.
std::string OpenOutput(Output& output, const char* container)
{
    AVFormatContext* context = nullptr;
    // The container is chosen by name, so no file name is needed yet; StartWriting opens the file
    // and sets the url.
    const int result = avformat_alloc_output_context2(&context, nullptr, container, nullptr);
    if (result < 0) {
        return Failed("avformat_alloc_output_context2", result);
    }
    output.reset(context);
    return {};
}

// Call this once the streams have their parameters and side data, because the header is written
// from them. On failure the file stays with the context, and OutputCloser closes it.
std::string StartWriting(AVFormatContext& output, const QString& path, const std::string& muxerOptions)
{
    int result = avio_open(&output.pb, QFile::encodeName(path).constData(), AVIO_FLAG_WRITE);
    if (result < 0) {
        return Failed("avio_open", result);
    }
    // The MP4 muxer opens the file again by this name to move its index to the front (faststart).
    av_freep(&output.url);
    // The context frees its url with av_free, so it needs a copy from FFmpeg's allocator.
    output.url = av_strdup(QFile::encodeName(path).constData());
    AVDictionary* options = nullptr;
    if (!muxerOptions.empty()) {
        av_dict_parse_string(&options, muxerOptions.c_str(), "=", ",", 0);
    }
    // The call leaves options it did not recognise in the dictionary, so the dictionary is freed
    // whatever the result. The muxer may also replace the stream's time base here, which is why
    // packets are rescaled later.
    result = avformat_write_header(&output, &options);
    av_dict_free(&options);
    return result < 0 ? Failed("avformat_write_header", result) : std::string();
}

// Sends frame (null: the end) and writes every packet the encoder gives; edit may change a packet.
std::string EncodeAndWrite(AVCodecContext& codec, AVFormatContext& output, AVStream& stream, const AVFrame* frame,
                           const std::function<void(AVPacket&)>& edit = {})
{
    // A null frame starts the draining of the encoder, after which it takes no more frames.
    int result = avcodec_send_frame(&codec, frame);
    if (result < 0) {
        return Failed("avcodec_send_frame", result);
    }
    const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    // One frame may give no packet or several: an encoder with B-frames holds pictures back until
    // it has seen later ones.
    while ((result = avcodec_receive_packet(&codec, packet.get())) == 0) {
        // Each frame lasts one tick, so that the file's length counts the last frame too.
        if (packet->duration == 0) {
            packet->duration = 1;
        }
        // The encoder counts in frames and the muxer in its own units: at 25 fps with a stream
        // time base of 1/1000, pts 3 becomes 120. The duration above must be set before this,
        // while a tick is still a frame.
        av_packet_rescale_ts(packet.get(), codec.time_base, stream.time_base);
        packet->stream_index = stream.index;
        // The edit sees stream time and has to come before the write, which takes the packet's
        // data.
        if (edit) {
            edit(*packet);
        }
        // This takes over the packet's reference and leaves it blank, so the same AVPacket serves
        // the next turn.
        result = av_interleaved_write_frame(&output, packet.get());
        if (result < 0) {
            return Failed("av_interleaved_write_frame", result);
        }
    }
    // EAGAIN means that the encoder wants another frame, and EOF that it is fully drained; both
    // are ordinary ends of the loop.
    return result == AVERROR(EAGAIN) || result == AVERROR_EOF ? std::string()
                                                              : Failed("avcodec_receive_packet", result);
}

// picture, where given, is every frame's; otherwise the bars of Fill.
// pictures, where given, are the frames in turn; amend sees each packet (with its frame's index)
// before it is written.
std::string Write(const QString& path, const VideoRecipe& recipe, int truncatedFrame, const AVFrame* picture = nullptr,
                  const std::vector<const AVFrame*>* pictures = nullptr, const PacketAmender& amend = {})
{
    // The level is global to the process and stays set after the return.
    av_log_set_level(AV_LOG_ERROR);
    Output output;
    std::string failure = OpenOutput(output, recipe.container);
    if (!failure.empty()) {
        return failure;
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name(recipe.codec);
    if (encoder == nullptr) {
        return std::string("no encoder ") + recipe.codec;
    }
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    const std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(encoder));
    codec->width = recipe.width;
    codec->height = recipe.height;
    codec->pix_fmt = av_get_pix_fmt(recipe.pixelFormat);
    // One tick is one frame, so a frame's pts is simply its index.
    codec->time_base = AVRational{1, recipe.fps};
    codec->framerate = AVRational{recipe.fps, 1};
    codec->sample_aspect_ratio = AVRational{recipe.sarNum, recipe.sarDen};
    codec->color_primaries = static_cast<AVColorPrimaries>(recipe.primaries);
    codec->color_trc = static_cast<AVColorTransferCharacteristic>(recipe.transfer);
    codec->colorspace = static_cast<AVColorSpace>(recipe.matrix);
    codec->color_range = recipe.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    codec->gop_size = recipe.gopSize;
    // Key frames only where the group of pictures ends, as broadcast encoders place them.
    codec->keyint_min = recipe.gopSize;
    codec->max_b_frames = recipe.maxBFrames;
    // Fine quantisation: the pixels stay within a few levels of the source.
    codec->flags |= AV_CODEC_FLAG_QSCALE;
    codec->global_quality = FF_QP2LAMBDA * 2;
    // Containers such as MP4 keep the codec's headers once for the whole stream. The encoder must
    // know this before avcodec_open2 in order to put them in its extradata.
    if ((output->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (recipe.interlaced) {
        codec->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        codec->field_order = AV_FIELD_TT;
    }
    AVDictionary* codecOptions = nullptr;
    if (!recipe.codecOptions.empty()) {
        av_dict_parse_string(&codecOptions, recipe.codecOptions.c_str(), "=", ",", 0);
    }
    int result = avcodec_open2(codec.get(), encoder, &codecOptions);
    av_dict_free(&codecOptions);
    if (result < 0) {
        return Failed("avcodec_open2", result);
    }
    // Copied after opening, since the encoder fills in its extradata only then.
    avcodec_parameters_from_context(stream->codecpar, codec.get());
    stream->time_base = codec->time_base;
    stream->sample_aspect_ratio = codec->sample_aspect_ratio;
    if (recipe.displayMatrix) {
        // The whole array, nine 32-bit values or 36 bytes. The stream owns the memory it hands out
        // for them.
        const std::size_t size = sizeof(*recipe.displayMatrix);
        std::uint8_t* data = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, size);
        if (data == nullptr) {
            return "av_stream_new_side_data: out of memory";
        }
        std::memcpy(data, recipe.displayMatrix->data(), size);
    }
    if (recipe.masteringPeak > 0) {
        AVMasteringDisplayMetadata* mastering = av_mastering_display_metadata_alloc();
        if (mastering == nullptr) {
            return "av_mastering_display_metadata_alloc: out of memory";
        }
        const double primaries[3][2] = {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};
        for (int i = 0; i < 3; ++i) {
            // Red, green and blue in that order, each as x and y; av_d2q finds the nearest
            // fraction with terms up to 50000, so 0.708 becomes 177/250.
            mastering->display_primaries[i][0] = av_d2q(primaries[i][0], 50000);
            mastering->display_primaries[i][1] = av_d2q(primaries[i][1], 50000);
        }
        mastering->white_point[0] = av_d2q(0.3127, 50000);
        mastering->white_point[1] = av_d2q(0.3290, 50000);
        mastering->max_luminance = av_d2q(recipe.masteringPeak, 10000);
        mastering->min_luminance = av_make_q(5, 1000);
        // Readers look at these flags before they use the values, so both are needed.
        mastering->has_primaries = 1;
        mastering->has_luminance = 1;
        const int added = av_stream_add_side_data(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA,
                                                  reinterpret_cast<std::uint8_t*>(mastering), sizeof *mastering);
        // The stream takes ownership only when the call succeeds; on failure the block is still
        // ours to free. The two additions below follow the same rule.
        if (added < 0) {
            av_free(mastering);
            return Failed("av_stream_add_side_data", added);
        }
    }
    // maxFrameAverageLight is written only along with a positive maxContentLight.
    if (recipe.maxContentLight > 0) {
        std::size_t size = 0;
        AVContentLightMetadata* light = av_content_light_metadata_alloc(&size);
        if (light == nullptr) {
            return "av_content_light_metadata_alloc: out of memory";
        }
        light->MaxCLL = static_cast<unsigned>(recipe.maxContentLight);
        light->MaxFALL = static_cast<unsigned>(recipe.maxFrameAverageLight);
        const int added = av_stream_add_side_data(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL,
                                                  reinterpret_cast<std::uint8_t*>(light), size);
        if (added < 0) {
            av_free(light);
            return Failed("av_stream_add_side_data", added);
        }
    }
    if (recipe.dolbyVisionProfile != 0) {
        std::size_t size = 0;
        AVDOVIDecoderConfigurationRecord* record = av_dovi_alloc(&size);
        if (record == nullptr) {
            return "av_dovi_alloc: out of memory";
        }
        record->dv_version_major = 1;
        record->dv_profile = static_cast<std::uint8_t>(recipe.dolbyVisionProfile);
        record->dv_level = 4;
        record->rpu_present_flag = 1;
        record->bl_present_flag = 1;
        record->dv_bl_signal_compatibility_id = static_cast<std::uint8_t>(recipe.dolbyVisionCompatibility);
        const int added =
            av_stream_add_side_data(stream, AV_PKT_DATA_DOVI_CONF, reinterpret_cast<std::uint8_t*>(record), size);
        if (added < 0) {
            av_free(record);
            return Failed("av_stream_add_side_data", added);
        }
    }
    // The header goes out here, so everything set on the stream has to come before it.
    failure = StartWriting(*output, path, recipe.muxerOptions);
    if (!failure.empty()) {
        return failure;
    }
    // With an Unspecified tag the pixels still need a real matrix: they follow barsMatrix while
    // the file's tag stays Unspecified.
    const Weights weights =
        WeightsOf(recipe.matrix == Ostrind::Conf::Matrix::Unspecified ? recipe.barsMatrix : recipe.matrix);
    for (int index = 0; index < recipe.frames; ++index) {
        // A new frame each time, because the encoder may still hold references to the buffers of
        // earlier ones.
        const std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
        frame->format = codec->pix_fmt;
        frame->width = recipe.width;
        frame->height = recipe.height;
        result = av_frame_get_buffer(frame.get(), 0);
        if (result < 0) {
            return Failed("av_frame_get_buffer", result);
        }
        // pictures has precedence over picture and repeats from its start: with three pictures,
        // frame 4 shows picture 1.
        if (pictures != nullptr || picture != nullptr) {
            const AVFrame* source =
                pictures != nullptr ? (*pictures)[static_cast<std::size_t>(index) % pictures->size()] : picture;
            // Only the pixels are copied; timing and field flags are set below for every frame.
            result = av_frame_copy(frame.get(), source);
            if (result < 0) {
                return Failed("av_frame_copy", result);
            }
        } else {
            Fill(*frame, index, weights, recipe.fullRange, recipe.numbered, index < recipe.flatFrames,
                 recipe.interlaced);
        }
        frame->interlaced_frame = recipe.interlaced ? 1 : 0;
        frame->top_field_first = 1;
        frame->pts = index;
        failure = EncodeAndWrite(*codec, *output, *stream, frame.get(), [&](AVPacket& packet) {
            // This compares the frame just sent, not the packet's own, so it fits encoders that
            // return each packet at once, as rawvideo does. A value of -1 matches no frame.
            if (index == truncatedFrame) {
                av_shrink_packet(&packet, packet.size / 2);
            }
            if (amend) {
                // The packet is already in stream time, so its pts is turned back into a frame
                // index: 120 at 1/1000 and 25 fps gives 3. Packets that come out of order still
                // get the right index this way.
                amend(packet, av_rescale_q(packet.pts, stream->time_base, codec->time_base));
            }
        });
        if (!failure.empty()) {
            return failure;
        }
    }
    // Frames the encoder held back come out now and are amended like the others, but none is cut
    // short here.
    failure = EncodeAndWrite(*codec, *output, *stream, nullptr, [&](AVPacket& packet) {
        if (amend) {
            amend(packet, av_rescale_q(packet.pts, stream->time_base, codec->time_base));
        }
    });
    if (!failure.empty()) {
        return failure;
    }
    // Some muxers write their index only now, so a file without its trailer may not be readable.
    // The file itself is closed when output goes out of scope.
    result = av_write_trailer(output.get());
    return result < 0 ? Failed("av_write_trailer", result) : std::string();
}

} // namespace

std::string WritePicturesVideo(const QString& path, const VideoRecipe& recipe,
                               const std::vector<const AVFrame*>& pictures, const PacketAmender& amend)
{
    // Checked before any file is opened, since av_frame_copy needs source and destination to agree
    // in format and size.
    for (const AVFrame* picture : pictures) {
        if (picture == nullptr || picture->format != av_get_pix_fmt(recipe.pixelFormat) ||
            picture->width != recipe.width || picture->height != recipe.height) {
            return std::string("a picture is not ") + recipe.pixelFormat + " at " + std::to_string(recipe.width) +
                   " x " + std::to_string(recipe.height);
        }
    }
    // Write takes the frame index modulo the number of pictures, so the list must hold at least
    // one.
    if (pictures.empty()) {
        return "no pictures";
    }
    return Write(path, recipe, -1, nullptr, &pictures, amend);
}

// The picture is always drawn as yuv420p and rearranged for nv12 afterwards; an empty array means
// that the frame's buffer could not be allocated.
QByteArray RawVideoBars(const char* pixelFormat, int width, int height, int matrix, bool fullRange)
{
    const std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        return {};
    }
    Fill(*frame, 0, WeightsOf(matrix), fullRange);
    // An alignment of 1 packs the rows without the padding an AVFrame may have: 64 x 48 takes 3072
    // bytes of luma and 768 for each chroma plane, 4608 in all.
    QByteArray planar(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1), '\0');
    av_image_copy_to_buffer(reinterpret_cast<std::uint8_t*>(planar.data()), static_cast<int>(planar.size()),
                            frame->data, frame->linesize, AV_PIX_FMT_YUV420P, width, height, 1);
    if (std::string(pixelFormat) != "nv12") {
        return planar;
    }
    // NV12: the same luma, then U and V interleaved.
    const int luma = width * height;
    // This holds for even widths and heights, where the chroma planes are exactly half the size
    // each way.
    const int chroma = (width / 2) * (height / 2);
    QByteArray interleaved = planar.left(luma);
    for (int i = 0; i < chroma; ++i) {
        interleaved.append(planar.at(luma + i));
        interleaved.append(planar.at(luma + chroma + i));
    }
    return interleaved;
}

int NumberShown(const std::uint8_t* luma, std::ptrdiff_t stride, int width, int height)
{
    // The middle row of the lower quarter, away from the bars and the bottom edge: row 42 of 48,
    // where the quarter covers rows 36 to 47.
    const std::uint8_t* row = luma + static_cast<std::ptrdiff_t>(height * 7 / 8) * stride;
    int number = 0;
    for (int bit = kNumberBits - 1; bit >= 0; --bit) {
        // The centre of the bit's column, so that blurred column edges do not matter: at width 64,
        // bit 11 is read at x = 2 and bit 0 at x = 61.
        const int x = (2 * (kNumberBits - 1 - bit) + 1) * width / (2 * kNumberBits);
        number = number << 1 | (row[x] > 128 ? 1 : 0);
    }
    return number;
}

int MarkerLevel(int index)
{
    // Levels stay within 0..255 for indexes 0 to 11 (20 to 240); longer videos need numbered to
    // tell their frames apart.
    return 20 + 20 * index;
}

int FrameFromMarker(int level)
{
    // Rounds to the nearest step, so a level may be off by up to 9 after coding: 49 gives 1.45 and
    // still means frame 1.
    return static_cast<int>(std::lround((level - 20) / 20.0));
}

std::string WriteTestVideo(const QString& path, const VideoRecipe& recipe)
{
    return Write(path, recipe, -1);
}

std::string WritePictureVideo(const QString& path, const VideoRecipe& recipe, const AVFrame& picture)
{
    if (picture.format != av_get_pix_fmt(recipe.pixelFormat) || picture.width != recipe.width ||
        picture.height != recipe.height) {
        return std::string("the picture is not ") + recipe.pixelFormat + " at " + std::to_string(recipe.width) + " x " +
               std::to_string(recipe.height);
    }
    return Write(path, recipe, -1, &picture);
}

std::string WriteVideoWithBrokenFrame(const QString& path, int frames, int truncatedFrame)
{
    VideoRecipe recipe;
    // Each raw frame is its own packet, so cutting one leaves the others whole. At the default
    // size the packet shrinks from 4608 bytes to 2304.
    recipe.container = "nut";
    recipe.codec = "rawvideo";
    recipe.frames = frames;
    return Write(path, recipe, truncatedFrame);
}

std::string WriteAudioOnly(const QString& path)
{
    Output output;
    std::string failure = OpenOutput(output, "wav");
    if (!failure.empty()) {
        return failure;
    }
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    // No encoder is opened: PCM packets are just the samples, so the stream's parameters are
    // filled in by hand.
    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    stream->codecpar->sample_rate = 8000;
    stream->codecpar->format = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&stream->codecpar->ch_layout, 1);
    stream->time_base = AVRational{1, 8000};
    failure = StartWriting(*output, path, {});
    if (!failure.empty()) {
        return failure;
    }
    const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    // 800 mono samples of two bytes, a tenth of a second at 8000 Hz, which matches the duration of
    // 800 below.
    av_new_packet(packet.get(), 1600);
    // av_new_packet does not initialise the data, and zero is silence in signed samples.
    std::fill(packet->data, packet->data + packet->size, 0);
    packet->stream_index = stream->index;
    packet->pts = 0;
    packet->duration = 800;
    int result = av_interleaved_write_frame(output.get(), packet.get());
    if (result < 0) {
        return Failed("av_interleaved_write_frame", result);
    }
    result = av_write_trailer(output.get());
    return result < 0 ? Failed("av_write_trailer", result) : std::string();
}

QByteArray WithDolbyVisionProfile(QByteArray matroska, int profile)
{
    // BlockAddIDExtraData, 24 bytes: the record's major and minor version, then the profile in
    // the high 7 bits of its third byte.
    const int record = matroska.indexOf(QByteArray::fromHex("41ed980100"));
    // Only the first match is used, and the bytes are left unsearched beyond it.
    if (record < 0) {
        return {};
    }
    const char byte = matroska.at(record + 5);
    // The pattern is five bytes long, so the profile's byte follows it directly. Its lowest bit
    // belongs to the level and is kept: profile 8 gives 16, or 17 where that bit was set. The
    // array is taken by value, so the caller's bytes do not change.
    matroska[record + 5] = static_cast<char>((profile << 1) | (byte & 1));
    return matroska;
}

} // namespace PreviewTest
