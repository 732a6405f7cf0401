#include "VideoInput.h"

#include "FfmpegHandles.h"
#include "ToolError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <QFile>

#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <vector>

namespace MediaUtilPreview {
namespace {

using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
// Rows and bytes per row of each plane, as the framework lays out a frame of that format and size.
struct PlaneShape {
    std::uint64_t rowBytes;
    std::uint64_t rows;
};

// Keeps the decoder's buffers of a frame alive while it has an owner.
class BufferHolder final : public Ostrind::RefCounted<Ostrind::IRefCountable> {
public:
    explicit BufferHolder(const AVFrame& frame) : m_frame(av_frame_clone(&frame))
    {
        if (!m_frame) {
            throw std::bad_alloc();
        }
    }

private:
    const std::unique_ptr<AVFrame, FrameFreer> m_frame;
};

// The decoder's buffers as a framework frame. Holds its own reference to them (an AVFrame
// clone), released with the last owner of the frame. The writable planes are only there because
// the interface has them: the decoder may still predict later frames from these buffers, and
// nothing the tool runs writes a frame it is given.
class DecodedFrame final : public Ostrind::RefCounted<Ostrind::Proc::IDataVideo> {
public:
    DecodedFrame(const AVFrame& decoded, Ostrind::PixFmt format, const Ostrind::Conf::FrameInfo& info,
                 const Ostrind::Conf::ColorSpace& colorSpace, std::vector<PlaneShape> shapes)
        : m_frame(av_frame_clone(&decoded)), m_format(format), m_info(info), m_colorSpace(colorSpace),
          m_shapes(std::move(shapes))
    {
        if (!m_frame) {
            throw std::bad_alloc();
        }
    }

    const Ostrind::Conf::FrameInfo& GetFrameInfo() const override { return m_info; }
    Ostrind::PixFmt GetPixelFormat() const override { return m_format; }
    const Ostrind::Conf::ColorSpace& GetColorSpace() const override { return m_colorSpace; }
    Ostrind::Proc::Details::PlaneTemplate<0> GetPlane(std::size_t index) override
    {
        const PlaneShape& shape = ShapeOf(index);
        return {m_frame->data[index], m_frame->linesize[index], shape.rowBytes, shape.rows, 0, false};
    }
    Ostrind::Proc::Details::PlaneTemplate<1> GetPlane(std::size_t index) const override
    {
        const PlaneShape& shape = ShapeOf(index);
        return {m_frame->data[index], m_frame->linesize[index], shape.rowBytes, shape.rows, 0, false};
    }
    boost::intrusive_ptr<Ostrind::IRefCountable> GetPlaneBuffer(std::size_t index) const override
    {
        ShapeOf(index);
        return Ostrind::MakeRefCounted<BufferHolder>(*m_frame);
    }
    std::size_t GetPlaneCount() const override { return m_shapes.size(); }

private:
    const PlaneShape& ShapeOf(std::size_t index) const
    {
        if (index >= m_shapes.size()) {
            throw std::out_of_range("plane " + std::to_string(index) + " of a frame of " +
                                    std::to_string(m_shapes.size()));
        }
        return m_shapes[index];
    }

    const std::unique_ptr<AVFrame, FrameFreer> m_frame;
    const Ostrind::PixFmt m_format;
    const Ostrind::Conf::FrameInfo m_info;
    const Ostrind::Conf::ColorSpace m_colorSpace;
    const std::vector<PlaneShape> m_shapes;
};

} // namespace

struct VideoInput::State {
    std::string name;
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecFreer> codec;
    AVStream* stream = nullptr;
    std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
    std::unique_ptr<AVFrame, FrameFreer> decoded{av_frame_alloc()};
    std::int64_t start = 0;
    // Nothing read yet: the next frame is the first, with no seek (which some streams cannot do).
    bool atStart = true;
    bool draining = false;
    // A frame decoded past the one FrameAt gave, handed out by the next Next.
    std::optional<VideoFrame> ahead;
    // The plane shapes of the last format and size seen.
    Ostrind::PixFmt shapeFormat = Ostrind::PIX_FMT_NONE;
    int shapeWidth = 0;
    int shapeHeight = 0;
    std::vector<PlaneShape> shapes;
    double lastSeconds = -1;

    double SecondsOf(std::int64_t timestamp) const
    {
        return static_cast<double>(timestamp - start) * av_q2d(stream->time_base);
    }

    [[noreturn]] void DecoderFailed(int code) const
    {
        throw InputError(name + ": the decoder failed after " + FormatTime(std::max(lastSeconds, 0.0)) + ": " +
                         AvError(code));
    }

    // The next decoded frame into `decoded`; false after the last.
    bool Receive()
    {
        for (;;) {
            int result = avcodec_receive_frame(codec.get(), decoded.get());
            if (result == 0) {
                return true;
            }
            if (result == AVERROR_EOF) {
                return false;
            }
            if (result != AVERROR(EAGAIN)) {
                DecoderFailed(result);
            }
            if (draining) {
                return false;
            }
            result = av_read_frame(format.get(), packet.get());
            if (result == AVERROR_EOF) {
                draining = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (result < 0) {
                throw InputError(name + ": cannot read after " + FormatTime(std::max(lastSeconds, 0.0)) + ": " +
                                 AvError(result));
            }
            if (packet->stream_index == stream->index) {
                result = avcodec_send_packet(codec.get(), packet.get());
            }
            av_packet_unref(packet.get());
            if (result < 0 && result != AVERROR(EAGAIN)) {
                DecoderFailed(result);
            }
        }
    }

    const std::vector<PlaneShape>& ShapesFor(Ostrind::PixFmt pixFmt, int width, int height)
    {
        if (pixFmt != shapeFormat || width != shapeWidth || height != shapeHeight) {
            const auto probe = Ostrind::Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
                Ostrind::Conf::ColorSpace{1, 13, 1}, pixFmt,
                Ostrind::Conf::FrameInfo(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1, 1));
            shapes.clear();
            for (std::size_t i = 0; i < probe->GetPlaneCount(); ++i) {
                const Ostrind::Proc::Details::PlaneTemplate<1> plane =
                    static_cast<const Ostrind::Proc::IDataVideo&>(*probe).GetPlane(i);
                shapes.push_back(PlaneShape{plane.rowBytes, plane.rows});
            }
            shapeFormat = pixFmt;
            shapeWidth = width;
            shapeHeight = height;
        }
        return shapes;
    }

    // The frame in `decoded` as a framework frame, with its time stamp.
    VideoFrame Wrap(std::int64_t& timestamp)
    {
        const AVFrame& frame = *decoded;
        const char* formatName = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format));
        const Ostrind::PixFmt pixFmt =
            formatName != nullptr ? Ostrind::FindPixFmtByName(formatName) : Ostrind::PIX_FMT_NONE;
        if (pixFmt == Ostrind::PIX_FMT_NONE) {
            throw InputError(name + ": the decoder gives frames in " + (formatName ? formatName : "an unknown format") +
                             ", which the framework does not know");
        }
        AVRational ratio = av_guess_sample_aspect_ratio(format.get(), stream, decoded.get());
        if (ratio.num <= 0 || ratio.den <= 0) {
            ratio = AVRational{1, 1};
        }
        av_reduce(&ratio.num, &ratio.den, ratio.num, ratio.den, 1 << 16);
        const auto width = static_cast<std::uint32_t>(frame.width);
        const auto height = static_cast<std::uint32_t>(frame.height);
        const bool jpegFormat = formatName != nullptr && std::string(formatName).rfind("yuvj", 0) == 0;
        VideoFrame result;
        if (IsYuv(pixFmt)) {
            result.colour = ColourFromTags(name, frame.color_primaries, frame.color_trc, frame.colorspace,
                                           frame.color_range == AVCOL_RANGE_JPEG || jpegFormat, width, height);
        } else {
            // RGB and grey: no matrix to choose, but HDR and wide primaries still matter.
            result.colour = ColourFromTags(name, frame.color_primaries, frame.color_trc, 2, true, width, height);
        }
        result.frame = Ostrind::MakeRefCounted<DecodedFrame>(
            frame, pixFmt,
            Ostrind::Conf::FrameInfo(width, height, static_cast<std::uint32_t>(ratio.num),
                                     static_cast<std::uint32_t>(ratio.den)),
            Ostrind::Conf::ColorSpace{frame.color_primaries, frame.color_trc, frame.colorspace},
            ShapesFor(pixFmt, frame.width, frame.height));
        timestamp = frame.best_effort_timestamp;
        if (timestamp == AV_NOPTS_VALUE) {
            // No time stamp: one frame after the last, at the stream's rate.
            const AVRational rate = av_guess_frame_rate(format.get(), stream, nullptr);
            const double step = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0.04;
            result.seconds = lastSeconds < 0 ? 0 : lastSeconds + step;
            timestamp = start + std::llround(result.seconds / av_q2d(stream->time_base));
        } else {
            result.seconds = SecondsOf(timestamp);
        }
        lastSeconds = result.seconds;
        av_frame_unref(decoded.get());
        return result;
    }

    std::optional<VideoFrame> Decode(std::int64_t& timestamp)
    {
        atStart = false;
        if (!Receive()) {
            return std::nullopt;
        }
        return Wrap(timestamp);
    }
};

VideoInput::VideoInput(const QString& path) : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.name = path.toStdString();
    if (!s.packet || !s.decoded) {
        throw std::bad_alloc();
    }
    AVFormatContext* opened = nullptr;
    int result = avformat_open_input(&opened, QFile::encodeName(path).constData(), nullptr, nullptr);
    if (result < 0) {
        if (result == AVERROR_INVALIDDATA) {
            throw InputError(s.name + " is neither a picture nor a video the tool can read");
        }
        throw InputError("cannot read " + s.name + ": " + AvError(result));
    }
    s.format.reset(opened);
    result = avformat_find_stream_info(s.format.get(), nullptr);
    if (result < 0) {
        throw InputError(s.name + ": cannot read its streams: " + AvError(result));
    }
    const AVCodec* decoder = nullptr;
    result = av_find_best_stream(s.format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (result == AVERROR_STREAM_NOT_FOUND) {
        throw InputError(s.name + " has no video stream");
    }
    if (result == AVERROR_DECODER_NOT_FOUND || decoder == nullptr) {
        throw InputError(s.name + ": no decoder for its video");
    }
    if (result < 0) {
        throw InputError(s.name + ": " + AvError(result));
    }
    s.stream = s.format->streams[result];
    s.start = s.stream->start_time != AV_NOPTS_VALUE ? s.stream->start_time : 0;
    const AVCodecParameters& parameters = *s.stream->codecpar;
    if (parameters.width <= 0 || parameters.height <= 0) {
        throw InputError(s.name + " is neither a picture nor a video the tool can read");
    }
    // HDR is refused before anything is decoded.
    ColourFromTags(s.name, parameters.color_primaries, parameters.color_trc, 2, false,
                   static_cast<std::uint32_t>(parameters.width), static_cast<std::uint32_t>(parameters.height));

    s.codec.reset(avcodec_alloc_context3(decoder));
    if (!s.codec) {
        throw std::bad_alloc();
    }
    result = avcodec_parameters_to_context(s.codec.get(), &parameters);
    if (result < 0) {
        throw InputError(s.name + ": " + AvError(result));
    }
    s.codec->pkt_timebase = s.stream->time_base;
    // As many threads as the machine has: HD and larger frames decode several times faster.
    s.codec->thread_count = 0;
    result = avcodec_open2(s.codec.get(), decoder, nullptr);
    if (result < 0) {
        throw InputError(s.name + ": cannot open the " + decoder->name + " decoder: " + AvError(result));
    }
}

VideoInput::~VideoInput() = default;

double VideoInput::Duration() const
{
    const State& s = *m_state;
    if (s.stream->duration != AV_NOPTS_VALUE && s.stream->duration > 0) {
        return static_cast<double>(s.stream->duration) * av_q2d(s.stream->time_base);
    }
    if (s.format->duration != AV_NOPTS_VALUE && s.format->duration > 0) {
        const double whole = static_cast<double>(s.format->duration) / AV_TIME_BASE;
        // The file's length counts from its earliest stream; the video may start later.
        const double offset = s.format->start_time != AV_NOPTS_VALUE
                                  ? static_cast<double>(s.start) * av_q2d(s.stream->time_base) -
                                        static_cast<double>(s.format->start_time) / AV_TIME_BASE
                                  : 0;
        return std::max(whole - offset, 0.0);
    }
    return 0;
}

double VideoInput::FrameRate() const
{
    const AVRational rate = av_guess_frame_rate(m_state->format.get(), m_state->stream, nullptr);
    return rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
}

std::uint64_t VideoInput::EstimatedFrames() const
{
    if (m_state->stream->nb_frames > 0) {
        return static_cast<std::uint64_t>(m_state->stream->nb_frames);
    }
    return static_cast<std::uint64_t>(std::llround(Duration() * FrameRate()));
}

VideoFrame VideoInput::FrameAt(double seconds)
{
    State& s = *m_state;
    const double duration = Duration();
    const double rate = FrameRate();
    const double frameTime = rate > 0 ? 1 / rate : 0;
    // Some files leave the last frame's time out of their length; the decoder has the last word.
    if (duration > 0 && seconds >= duration + frameTime) {
        throw InputError(FormatTime(seconds) + " is past the end of " + s.name + " (" + FormatTime(duration) + ")");
    }
    const std::int64_t target =
        s.start + static_cast<std::int64_t>(std::floor(seconds / av_q2d(s.stream->time_base) + 1e-6));
    // Some demuxers (MPEG-TS) land after the time asked even when told to seek backwards: then
    // seek again from further back, a second and doubling, down to the start.
    const auto second = static_cast<std::int64_t>(std::llround(1 / av_q2d(s.stream->time_base)));
    std::optional<VideoFrame> previous;
    for (std::int64_t back = 0;; back = back == 0 ? std::max<std::int64_t>(second, 1) : back * 2) {
        const std::int64_t from = s.atStart ? s.start : std::max(target - back, s.start);
        if (!s.atStart) {
            const int result = av_seek_frame(s.format.get(), s.stream->index, from, AVSEEK_FLAG_BACKWARD);
            if (result < 0) {
                throw InputError(s.name + ": cannot seek to " + FormatTime(seconds) + ": " + AvError(result));
            }
            avcodec_flush_buffers(s.codec.get());
            s.draining = false;
            s.ahead.reset();
            s.lastSeconds = -1;
        }
        previous.reset();
        bool late = false;
        std::int64_t timestamp = 0;
        while (std::optional<VideoFrame> frame = s.Decode(timestamp)) {
            if (timestamp > target) {
                if (previous) {
                    s.ahead = std::move(frame);
                    return *previous;
                }
                if (from <= s.start) {
                    // The video starts after the time asked.
                    return *frame;
                }
                late = true;
                break;
            }
            previous = std::move(frame);
        }
        // Landing at the very end, past the last key frame, is landing late too.
        if (!late && (previous || from <= s.start)) {
            break;
        }
    }
    // The last frame is shown until the video's end, or for one frame's time.
    const double end = previous ? std::max(duration, previous->seconds + frameTime) : 0;
    if (!previous || seconds >= end) {
        throw InputError(FormatTime(seconds) + " is past the end of " + s.name + " (" + FormatTime(end) + ")");
    }
    return *previous;
}

std::optional<VideoFrame> VideoInput::Next()
{
    State& s = *m_state;
    if (s.ahead) {
        std::optional<VideoFrame> frame = std::move(s.ahead);
        s.ahead.reset();
        return frame;
    }
    std::int64_t timestamp = 0;
    return s.Decode(timestamp);
}

std::string VideoInput::FormatTime(double seconds)
{
    const auto milliseconds = static_cast<long long>(std::llround(std::max(seconds, 0.0) * 1000));
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", milliseconds / 3600000, milliseconds / 60000 % 60,
                  milliseconds / 1000 % 60, milliseconds % 1000);
    return text;
}

} // namespace MediaUtilPreview
