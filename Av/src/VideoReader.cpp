// SPDX-License-Identifier: MIT
// Video files read and decoded with libavformat and libavcodec, frame by frame. Seeking is the
// hard part: demuxers without an index (MPEG-TS, MPEG-PS) land wherever their timestamp search
// ends, often after the key frame the time needs, so a landing is checked against the first key
// frame read and the seek repeated from further back until it is early enough.

#include "Demux.h"
#include "FfmpegCodes.h"
#include "FfmpegOwners.h"

#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/VideoReader.h>
#include <Ostrind/Core/Threads.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/log.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace Ostrind::Av {
namespace {

// FFmpeg's own automatic count stops at 16 too: frame threads past it add memory, not speed.
constexpr unsigned kMostDecoderThreads = 16;

int DecoderThreadsOfBudget() noexcept
{
    return static_cast<int>(std::clamp(Core::ThreadBudget(), 1u, kMostDecoderThreads));
}

// A time compared with frame times: a frame at t - kTimeSlack still counts as at t, so that times
// written in seconds find frames whose timestamps round them.
constexpr double kTimeSlack = 1e-6;

// "1 packet" / "3 packets"
std::string Count(std::uint64_t count, const char* singular, const char* plural)
{
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

std::optional<std::array<std::int32_t, 9>> StreamDisplayMatrix(const AVStream& stream)
{
    std::size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data == nullptr || size < sizeof(std::int32_t) * 9) {
        return std::nullopt;
    }
    std::array<std::int32_t, 9> matrix{};
    std::memcpy(matrix.data(), data, sizeof(std::int32_t) * 9);
    return matrix;
}

// How to turn a picture upright by its display matrix: the nearest of the eight orientations, as
// players show it, with what that assumed told the caller's AssumptionScope (once: told is set
// after).
Orientation OrientationOf(const std::array<std::int32_t, 9>& matrix, bool& told)
{
    NearestOrientation nearest = NearestOrientationFromDisplayMatrix(matrix);
    if (!nearest.assumed.empty() && !told) {
        told = true;
        AssumptionScope::Tell(nearest.assumed);
    }
    return nearest.orientation;
}

HdrMetadata StreamHdr(const AVStream& stream)
{
    HdrMetadata hdr;
    std::size_t size = 0;
    if (const auto* mastering = reinterpret_cast<const AVMasteringDisplayMetadata*>(
            av_stream_get_side_data(&stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size));
        mastering != nullptr && size >= sizeof(AVMasteringDisplayMetadata) && mastering->has_luminance != 0) {
        hdr.masteringMaxLuminance = av_q2d(mastering->max_luminance);
        hdr.masteringMinLuminance = av_q2d(mastering->min_luminance);
    }
    if (const auto* light = reinterpret_cast<const AVContentLightMetadata*>(
            av_stream_get_side_data(&stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size));
        light != nullptr && size >= sizeof(AVContentLightMetadata)) {
        if (light->MaxCLL != 0) {
            hdr.maxContentLight = light->MaxCLL;
        }
        if (light->MaxFALL != 0) {
            hdr.maxFrameAverageLight = light->MaxFALL;
        }
    }
    return hdr;
}

std::optional<DolbyVision> StreamDolbyVision(const AVStream& stream)
{
    std::size_t size = 0;
    const auto* record = reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(
        av_stream_get_side_data(&stream, AV_PKT_DATA_DOVI_CONF, &size));
    if (record == nullptr || size < sizeof(AVDOVIDecoderConfigurationRecord)) {
        return std::nullopt;
    }
    DolbyVision vision;
    vision.profile = record->dv_profile;
    vision.level = record->dv_level;
    vision.baseLayerCompatibility = record->dv_bl_signal_compatibility_id;
    vision.rpu = record->rpu_present_flag != 0;
    vision.enhancementLayer = record->el_present_flag != 0;
    vision.knownProfile = vision.profile == 4 || vision.profile == 5 || (vision.profile >= 7 && vision.profile <= 10) ||
                          vision.profile == 20;
    return vision;
}

// WebM carries the alpha of VP8 and VP9 beside each frame (BlockAdditional, the stream tagged
// alpha_mode 1), which FFmpeg's own decoders leave out and libvpx's read. Without libvpx the
// native decoder shows the picture opaque, and the caller's AssumptionScope is told.
const AVCodec* DecoderForAlpha(const AVStream& stream, const AVCodec* native)
{
    const AVCodecID id = stream.codecpar->codec_id;
    if (id != AV_CODEC_ID_VP8 && id != AV_CODEC_ID_VP9) {
        return native;
    }
    const AVDictionaryEntry* alpha = av_dict_get(stream.metadata, "alpha_mode", nullptr, 0);
    if (alpha == nullptr || std::strcmp(alpha->value, "1") != 0) {
        return native;
    }
    const char* name = id == AV_CODEC_ID_VP9 ? "libvpx-vp9" : "libvpx";
    if (const AVCodec* libvpx = avcodec_find_decoder_by_name(name)) {
        return libvpx;
    }
    AssumptionScope::Tell(std::string("its ") + (id == AV_CODEC_ID_VP9 ? "VP9" : "VP8") +
                          " alpha is left out, shown opaque: this FFmpeg has no " + name + " decoder, which reads it");
    return native;
}

} // namespace

struct VideoReader::State {
    explicit State(const ReaderOptions& readerOptions)
        : options(readerOptions), interrupt(readerOptions.canceller, readerOptions.timeLimit)
    {
    }

    ReaderOptions options;
    Interrupt interrupt;
    std::string name;
    // The bytes the demuxer reads; it goes first.
    std::unique_ptr<ByteSource> source;
    InputPtr input;
    Detail::CodecPtr codec;
    // Null only while the input is to be opened anew (a reopening was stopped part way).
    AVStream* stream = nullptr;
    int streamIndex = -1;
    const AVCodec* decoder = nullptr;
    Detail::PacketPtr packet{av_packet_alloc()};
    Detail::AvFramePtr decoded{av_frame_alloc()};
    StreamInfo info;
    // The stream's mastering display and content light side data, as frame side data types.
    std::vector<std::pair<AVFrameSideDataType, std::vector<std::uint8_t>>> streamHdr;
    double timeBase = 0;
    std::int64_t start = 0;
    // Seconds a frame lasts, when the stream's rate says.
    double frameSeconds = 0;

    // Decoding state since the last seek.
    bool draining = false;
    bool finished = false;
    // Packets before the first key frame after a seek cannot be decoded: they are dropped, and
    // errors and damaged frames are not counted until a clean frame has come out.
    bool waitingForKey = false;
    bool settled = true;
    // The timestamp a seek is for, while its landing is checked.
    std::int64_t seekTarget = AV_NOPTS_VALUE;
    // Nothing decoded since the input was opened or read again from its start.
    bool atStart = true;
    // A frame decoded ahead (the first after a seek), handed out next.
    std::optional<DecodedFrame> pending;
    // The last frame handed out and the time of the one before it.
    std::optional<DecodedFrame> last;
    double beforeLast = -std::numeric_limits<double>::infinity();
    // Whether everything was read in one pass from the start (for counting missing frames).
    bool fromStart = true;
    // NextReferenceFrame is decoding: the frames it skips are no gaps.
    bool skippingUnreferenced = false;
    std::uint64_t packetsSent = 0;
    // The time of the frame decoded last, NaN after a seek.
    double previousTime = std::numeric_limits<double>::quiet_NaN();
    std::uint64_t framesOut = 0;
    bool interlaced = false;
    // The longest stretch between key frames seen, in seconds.
    double keyInterval = 0;
    double lastKeyTime = -1;

    // The frames' own display matrices said what they assumed (once a reader).
    bool toldFrameOrientation = false;
    bool anyFrame = false;
    std::uint64_t streamPackets = 0;
    int lastError = 0;
    // Damage, by timestamp, so that decoding a stretch twice counts it once.
    std::set<std::int64_t> skipped;
    std::set<std::int64_t> damaged;
    std::uint64_t missing = 0;
    // Frames missing before a frame, by its timestamp, in a stream of constant rate.
    std::map<std::int64_t, std::uint64_t> gaps;
    bool constantRate = false;
    // Every frame its own packet, decoded alone (MJPEG, FFV1, raw video).
    bool intraOnly = false;
    std::int64_t lastPacketTime = AV_NOPTS_VALUE;
    // How far the data of any stream, and of the video, was seen to reach (seconds).
    double dataReached = -std::numeric_limits<double>::infinity();
    double videoReached = -std::numeric_limits<double>::infinity();
    // The data ended before the container's declared length: where it really ends, and the
    // frames lost past it.
    bool cutShort = false;
    double realEnd = 0;
    std::uint64_t cutLost = 0;
    // A call was stopped part way: the decoder's state is no guide to where the input is.
    bool interrupted = false;
    // The width and height (high and low 32 bits) of a frame the decoder was refused buffers for.
    std::atomic<std::uint64_t> refusedSize{0};
    std::atomic<int> refusedFormat{-1};
    // The decoder was refused the buffers of a frame within the budget.
    std::atomic<bool> buffersFailed{false};

    double SecondsOf(std::int64_t timestamp) const { return static_cast<double>(timestamp - start) * timeBase; }

    std::int64_t TimestampOf(double seconds) const
    {
        const double ticks = seconds / timeBase;
        // Beyond any stream's length: the end.
        constexpr double kFar = 4.0e18;
        return start + static_cast<std::int64_t>(std::min(std::ceil(ticks - kTimeSlack / timeBase), kFar));
    }

    // The bytes a decoded frame of that format and size takes; 0 where the format is unknown.
    static std::uint64_t FrameBytes(int format, int width, int height)
    {
        if (format < 0 || width <= 0 || height <= 0) {
            return 0;
        }
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
        if (descriptor == nullptr) {
            return 0;
        }
        // Bits per pixel of every plane together, in 64 bits: a size past int's range still counts.
        const auto bits = static_cast<std::uint64_t>(av_get_padded_bits_per_pixel(descriptor));
        return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * bits / 8;
    }

    // The budget's bytes: maxPixels pixels of 4 bytes.
    std::uint64_t ByteBudget() const
    {
        return std::min<std::uint64_t>(options.maxPixels, std::numeric_limits<std::uint64_t>::max() / 4) * 4;
    }

    // The number of pixels of a frame, and of its square-pixel size, and the bytes it takes
    // decoded (where its format is known), against the budget.
    void CheckBudget(int width, int height, AVRational aspect, int format = -1) const
    {
        if (width <= 0 || height <= 0) {
            return;
        }
        if (const std::uint64_t bytes = FrameBytes(format, width, height); bytes > ByteBudget()) {
            throw TooLargeError(name + ": its frames of " + std::to_string(width) + " x " + std::to_string(height) +
                                " pixels of " + av_get_pix_fmt_name(static_cast<AVPixelFormat>(format)) + " take " +
                                std::to_string(bytes) + " bytes, more than the " + std::to_string(ByteBudget()) +
                                " bytes (" + std::to_string(options.maxPixels) +
                                " pixels of 4 bytes) the reader may decode");
        }
        const double pixels = static_cast<double>(width) * height;
        double square = pixels;
        if (aspect.num > 0 && aspect.den > 0) {
            square = pixels * std::max(av_q2d(aspect), 1 / av_q2d(aspect));
        }
        const double budget = static_cast<double>(options.maxPixels);
        if (pixels > budget) {
            throw TooLargeError(name + ": its frames of " + std::to_string(width) + " x " + std::to_string(height) +
                                " pixels are more than the " + std::to_string(options.maxPixels) +
                                " pixels the reader may decode");
        }
        if (square > budget) {
            throw TooLargeError(name + ": its frames of " + std::to_string(width) + " x " + std::to_string(height) +
                                " pixels of aspect ratio " + std::to_string(aspect.num) + ":" +
                                std::to_string(aspect.den) + " are more than the " + std::to_string(options.maxPixels) +
                                " pixels the reader may show in square pixels");
        }
    }

    // The decoder's frame buffers, from its own threads too: none for a frame over the budget,
    // whose size is kept for the error.
    static int FrameBuffers(AVCodecContext* context, AVFrame* frame, int flags)
    {
        auto& self = *static_cast<State*>(context->opaque);
        const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(frame->width, 0)) *
                                     static_cast<std::uint64_t>(std::max(frame->height, 0));
        if (pixels > self.options.maxPixels ||
            FrameBytes(frame->format, frame->width, frame->height) > self.ByteBudget()) {
            self.refusedFormat.store(frame->format);
            self.refusedSize.store(static_cast<std::uint64_t>(frame->width) << 32 |
                                   static_cast<std::uint32_t>(frame->height));
            return AVERROR(ERANGE);
        }
        const int result = avcodec_default_get_buffer2(context, frame, flags);
        if (result < 0) {
            // The frame's size is within the budget: memory for it is what is missing.
            self.buffersFailed.store(true);
        }
        return result;
    }

    // After the decoder refused a packet: a frame over the budget is the video's fault, said so.
    void ThrowIfRefusedSize() const
    {
        if (const std::uint64_t size = refusedSize.load(); size != 0) {
            CheckBudget(static_cast<int>(size >> 32), static_cast<int>(size & 0xffffffffu), AVRational{0, 1},
                        refusedFormat.load());
        }
    }

    // The furthest any stream's data reaches, in seconds of the video's time.
    void NoteDataReached(const AVPacket& read)
    {
        const std::int64_t at = read.pts != AV_NOPTS_VALUE ? read.pts : read.dts;
        if (at == AV_NOPTS_VALUE || read.stream_index < 0 || read.stream_index >= static_cast<int>(input->nb_streams)) {
            return;
        }
        // Every stream's timestamps count on the container's one clock.
        const AVStream& of = *input->streams[read.stream_index];
        const double end = static_cast<double>(at + std::max<std::int64_t>(read.duration, 0)) * av_q2d(of.time_base) -
                           static_cast<double>(start) * timeBase;
        dataReached = std::max(dataReached, end);
        if (read.stream_index == stream->index) {
            videoReached = std::max(videoReached, end);
        }
    }

    // The data ended: where the container declares more, the input was cut short, and the
    // frames it promised past the end are lost.
    void NoteDataEnd()
    {
        if (!info.duration || !std::isfinite(dataReached) ||
            input->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
            return;
        }
        const double declared = *info.duration;
        const double frame = frameSeconds > 0 ? frameSeconds : 0.04;
        // Containers round their lengths: a shortfall of a few frames is no cut.
        if (declared - dataReached <= std::max(0.5, 3 * frame)) {
            return;
        }
        cutShort = true;
        realEnd = std::isfinite(videoReached) ? videoReached : dataReached;
        if (frameSeconds > 0) {
            const auto lost = static_cast<std::uint64_t>(std::llround((declared - realEnd) / frameSeconds));
            cutLost = std::max(cutLost, lost);
        }
    }

    void NoteSkipped(int code)
    {
        ThrowIfRefusedSize();
        // Decoders report a failed allocation as damage too (h264: invalid data, frame threads:
        // whatever the thread's decoding gave): a refusal while the machine is short of memory is
        // the machine's, or a good file would be judged bad for good.
        if (buffersFailed.exchange(false) || ShortOfMemory()) {
            throw std::bad_alloc();
        }
        lastError = code;
        if (settled) {
            skipped.insert(lastPacketTime == AV_NOPTS_VALUE ? static_cast<std::int64_t>(skipped.size())
                                                            : lastPacketTime);
        }
    }

    // Sends the next packet of the stream to the decoder, or at the end of the input tells it so;
    // false when a seek is found to have landed late.
    bool Feed()
    {
        for (;;) {
            interrupt.ThrowIfDue(name);
            const int result = av_read_frame(input.get(), packet.get());
            if (result < 0) {
                interrupt.ThrowIfDue(name);
                ThrowIfNoMemory(result);
                if (result != AVERROR_EOF && input->pb != nullptr && input->pb->error < 0 &&
                    input->pb->error != AVERROR_EOF) {
                    // The system refused the read (a failing disk): not the input's fault.
                    throw std::system_error(AVUNERROR(input->pb->error), std::generic_category(),
                                            name + ": cannot read");
                }
                // Damage past which the demuxer cannot go ends the input as its end does.
                draining = true;
                NoteDataEnd();
                avcodec_send_packet(codec.get(), nullptr);
                return true;
            }
            const std::unique_ptr<AVPacket, void (*)(AVPacket*)> unref(packet.get(), av_packet_unref);
            NoteDataReached(*packet);
            if (packet->stream_index != stream->index) {
                continue;
            }
            ++streamPackets;
            const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (waitingForKey) {
                if ((packet->flags & AV_PKT_FLAG_KEY) == 0) {
                    // Past the time sought without a key frame: the seek landed late, and the
                    // rest of the input need not be read to know it.
                    if (time != AV_NOPTS_VALUE && seekTarget != AV_NOPTS_VALUE && time > seekTarget) {
                        return false;
                    }
                    continue;
                }
                waitingForKey = false;
            }
            if ((packet->flags & AV_PKT_FLAG_KEY) != 0 && time != AV_NOPTS_VALUE) {
                const double seconds = SecondsOf(time);
                if (lastKeyTime >= 0 && seconds > lastKeyTime) {
                    keyInterval = std::max(keyInterval, seconds - lastKeyTime);
                }
                lastKeyTime = seconds;
            }
            lastPacketTime = time;
            const int sent = avcodec_send_packet(codec.get(), packet.get());
            ++packetsSent;
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                ThrowIfNoMemory(sent);
                NoteSkipped(sent);
            }
            return true;
        }
    }

    // The next decoded frame into `decoded`; false after the last.
    bool Receive()
    {
        for (;;) {
            const int result = avcodec_receive_frame(codec.get(), decoded.get());
            if (result == 0) {
                return true;
            }
            if (result == AVERROR_EOF) {
                return false;
            }
            if (result != AVERROR(EAGAIN)) {
                // A packet the decoder could not decode (reported late by frame threads): skipped.
                ThrowIfNoMemory(result);
                NoteSkipped(result);
                continue;
            }
            if (draining || !Feed()) {
                return false;
            }
        }
    }

    // The next frame in order, from the decoder; nullopt after the last.
    std::optional<DecodedFrame> Decode()
    {
        for (;;) {
            if (finished) {
                return std::nullopt;
            }
            if (!Receive()) {
                finished = true;
                // Read in one pass from the start, an intra-only stream (one frame a packet) with
                // fewer frames than packets, or than the container counts (a demuxer that stepped
                // over damage), lost them.
                if (fromStart && intraOnly && !interlaced) {
                    const std::uint64_t accounted = framesOut + skipped.size();
                    const std::uint64_t expected = std::max(
                        packetsSent, stream->nb_frames > 0 ? static_cast<std::uint64_t>(stream->nb_frames) : 0);
                    missing = std::max(missing, expected > accounted ? expected - accounted : 0);
                }
                return std::nullopt;
            }
            if (std::optional<DecodedFrame> frame = Placed()) {
                return frame;
            }
        }
    }

    // The frame in `decoded` wrapped, with its time; nullopt for one that cannot be placed in
    // time (the first after a seek without a time stamp).
    std::optional<DecodedFrame> Placed()
    {
        const std::unique_ptr<AVFrame, void (*)(AVFrame*)> unref(decoded.get(), av_frame_unref);
        atStart = false;
        ++framesOut;
        anyFrame = true;
        interlaced = interlaced || decoded->interlaced_frame != 0;
        std::int64_t timestamp = decoded->best_effort_timestamp;
        DecodedFrame frame;
        if (timestamp != AV_NOPTS_VALUE) {
            frame.time = SecondsOf(timestamp);
        } else if (std::isfinite(previousTime) || framesOut == 1) {
            // No time stamp (MPEG-PS leaves some out): one frame after the last, at the stream's rate.
            frame.time = std::isfinite(previousTime) ? previousTime + (frameSeconds > 0 ? frameSeconds : 0.04) : 0;
            timestamp = TimestampOf(frame.time);
        } else {
            // The first frame after a seek, without a time: it cannot be placed; the next can.
            return std::nullopt;
        }
        // A stream of constant rate that skips frames lost them: the demuxer stepped over damage,
        // or the decoder dropped what it could not decode without saying so.
        if (constantRate && !skippingUnreferenced && std::isfinite(previousTime) &&
            frame.time - previousTime > 1.5 * frameSeconds) {
            gaps[timestamp] = static_cast<std::uint64_t>(std::llround((frame.time - previousTime) / frameSeconds)) - 1;
        }
        previousTime = frame.time;
        // After a seek, the frames before the first clean one (leading pictures of an open group
        // of pictures) may lack their references: that is the seek's doing, not damage.
        if ((decoded->flags & AV_FRAME_FLAG_CORRUPT) != 0 || decoded->decode_error_flags != 0) {
            if (settled) {
                damaged.insert(timestamp);
            }
        } else {
            settled = true;
        }
        // The stream's static HDR metadata travels with every frame that has none of its own, so
        // that what shows the frame knows the content's peak.
        for (const auto& [type, bytes] : streamHdr) {
            if (av_frame_get_side_data(decoded.get(), type) == nullptr) {
                AVFrameSideData* side = av_frame_new_side_data(decoded.get(), type, bytes.size());
                if (side == nullptr) {
                    throw std::bad_alloc();
                }
                std::memcpy(side->data, bytes.data(), bytes.size());
            }
        }
        // The stream's display matrix travels with a frame that has none of its own, so that
        // what shows the frame alone turns it as the reader says.
        if (info.displayMatrix && av_frame_get_side_data(decoded.get(), AV_FRAME_DATA_DISPLAYMATRIX) == nullptr) {
            AVFrameSideData* side =
                av_frame_new_side_data(decoded.get(), AV_FRAME_DATA_DISPLAYMATRIX, sizeof(std::int32_t) * 9);
            if (side == nullptr) {
                throw std::bad_alloc();
            }
            std::memcpy(side->data, info.displayMatrix->data(), sizeof(std::int32_t) * 9);
        }
        // The container's aspect ratio, where it gives one, over the codec's (as players show it).
        decoded->sample_aspect_ratio = av_guess_sample_aspect_ratio(input.get(), stream, decoded.get());
        frame.duration = decoded->pkt_duration > 0 ? static_cast<double>(decoded->pkt_duration) * timeBase : 0;
        frame.keyFrame = decoded->key_frame != 0;
        CheckBudget(decoded->width, decoded->height, decoded->sample_aspect_ratio, decoded->format);
        frame.frame = WrapFrame(*decoded);
        frame.orientation = info.orientation;
        if (const AVFrameSideData* side = av_frame_get_side_data(decoded.get(), AV_FRAME_DATA_DISPLAYMATRIX);
            side != nullptr && side->size >= sizeof(std::int32_t) * 9) {
            std::array<std::int32_t, 9> matrix{};
            std::memcpy(matrix.data(), side->data, sizeof(std::int32_t) * 9);
            // The stream's matrix, carried by the frame, was told at opening; the frames' own once.
            bool streamTold = true;
            frame.orientation = OrientationOf(matrix, info.displayMatrix == matrix ? streamTold : toldFrameOrientation);
        }
        return frame;
    }

    // The next frame for the caller, keeping what FrameAt needs to answer for times already read.
    std::optional<DecodedFrame> Take()
    {
        std::optional<DecodedFrame> frame;
        if (pending) {
            frame = std::move(pending);
            pending.reset();
        } else {
            frame = Decode();
        }
        if (frame) {
            beforeLast = last ? last->time : -std::numeric_limits<double>::infinity();
            last = frame;
        }
        return frame;
    }

    void ResetDecoding()
    {
        avcodec_flush_buffers(codec.get());
        atStart = false;
        draining = false;
        finished = false;
        pending.reset();
        last.reset();
        beforeLast = -std::numeric_limits<double>::infinity();
        fromStart = false;
        lastKeyTime = -1;
        previousTime = std::numeric_limits<double>::quiet_NaN();
    }

    // Whether the demuxer's index lists the stream's key frames from its container (MP4, Matroska
    // cues, AVI). The index of MPEG-TS and MPEG-PS holds only what timestamp searches and reading
    // met, and of raw streams only what was read: no guide to where the key frames are.
    bool IndexIsTheContainers() const
    {
        return (input->iformat->flags & (AVFMT_GENERIC_INDEX | AVFMT_TS_DISCONT)) == 0 &&
               avformat_index_get_entries_count(stream) > 0;
    }

    // Back to the first packet: a timestamp seek where the container has an index, else the input
    // opened anew, which every demuxer does right.
    void Rewind()
    {
        ResetDecoding();
        if (IndexIsTheContainers() &&
            avformat_seek_file(input.get(), stream->index, std::numeric_limits<std::int64_t>::min(), start, start, 0) >=
                0) {
            waitingForKey = false;
            settled = true;
            atStart = true;
            return;
        }
        Reopen();
        waitingForKey = false;
        settled = true;
        atStart = true;
    }

    // The input opened anew from its first byte. The old demuxer goes first, as its bytes do: a
    // reopening stopped part way (a cancel, the time limit) leaves no input, and the next call
    // opens it again before anything reads from it.
    void Reopen()
    {
        const int index = streamIndex;
        input.reset();
        stream = nullptr;
        if (!source->Restart()) {
            throw VideoInputError(name + " cannot go back to its start");
        }
        input = OpenInput(*source, name, interrupt, options.maxPixels);
        if (index >= static_cast<int>(input->nb_streams)) {
            input.reset();
            throw VideoInputError(name + " changed while it was read");
        }
        stream = input->streams[index];
    }

    // Whether the frame at `target` seconds is reached by decoding on from where the reader is,
    // and sooner so than by a seek: the key frame a seek would land on is no later than here.
    // Seeks to before `seconds` unless reading on from where the reader is gets there sooner.
    // Throws NotSeekableError where that needs going back in a pipe.
    void SeekUnlessAhead(double seconds)
    {
        if (ForwardIsCloser(seconds)) {
            return;
        }
        if (!info.seekable) {
            throw NotSeekableError(name + " cannot go back to " + FormatTime(seconds) + " after " +
                                   FormatTime(last ? last->time : 0) +
                                   ": reading from a pipe goes forward only; give a file for that");
        }
        // Past the stream's end, its last group of pictures is where to look.
        SeekBefore(info.duration ? std::min(seconds, *info.duration) : seconds);
    }

    bool ForwardIsCloser(double target) const
    {
        // Where decoding goes on from: the last frame handed out, or the start when nothing was.
        double here = 0;
        if (last) {
            if (last->time >= target - kTimeSlack) {
                return false;
            }
            here = last->time;
        } else if (!atStart) {
            return false;
        }
        if (!info.seekable) {
            return true;
        }
        // An index that reaches past the target tells where its key frame is. Matroska's cues,
        // for one, are read at the first seek: until then the index holds what was read.
        const std::int64_t want = TimestampOf(target);
        if (IndexIsTheContainers() &&
            avformat_index_get_entry(stream, avformat_index_get_entries_count(stream) - 1)->timestamp >= want) {
            const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(stream, want, AVSEEK_FLAG_BACKWARD);
            return key != nullptr && SecondsOf(key->timestamp) <= here + kTimeSlack;
        }
        return target - here <= std::max(2.0, keyInterval);
    }

    // Seeks so that the next frames decoded lead to `target`: the first key frame read is at or
    // before it, or the input is read from its start. A seek that lands after the target (an index
    // of decoding times, which run ahead of B-frames' showing times) goes back `firstBack`
    // seconds further, then twice as far each time.
    void SeekBefore(double target, double firstBack = 1.0)
    {
        const std::int64_t want = TimestampOf(target);
        const auto step = std::max<std::int64_t>(1, std::llround(firstBack / timeBase));
        std::int64_t back = 0;
        for (;;) {
            const std::int64_t from = want - back;
            if (from <= start || back > want - start) {
                Rewind();
                return;
            }
            ResetDecoding();
            if (av_seek_frame(input.get(), stream->index, from, AVSEEK_FLAG_BACKWARD) < 0) {
                // A seek stopped part way fails as any other: it is the stop, not a reason to
                // read from the start.
                interrupt.ThrowIfDue(name);
                Rewind();
                return;
            }
            waitingForKey = true;
            settled = false;
            seekTarget = want;
            // The first frame tells where the seek landed: a frame after the time asked means a
            // key frame after it, and no frame at all the end of the input.
            std::optional<DecodedFrame> first = Decode();
            seekTarget = AV_NOPTS_VALUE;
            if (first && first->time <= target + kTimeSlack) {
                pending = std::move(first);
                return;
            }
            back = back == 0 ? step : back * 2;
        }
    }

    // The stream, its facts and its decoder, once the input is open.
    void Start()
    {
        FindVideoStream();
        const AVCodecParameters& parameters = *stream->codecpar;
        ReadPictureFacts(parameters);
        ReadHdrFacts();
        ReadTiming();
        ReadCodecAndContainer(parameters);
        OpenDecoder(parameters);
    }

    // The best video stream and its decoder, and the stream's clock.
    void FindVideoStream()
    {
        const int result = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (result == AVERROR_STREAM_NOT_FOUND) {
            throw UnsupportedVideoError(name + " has no video stream");
        }
        if (result == AVERROR_DECODER_NOT_FOUND || decoder == nullptr) {
            throw UnsupportedVideoError(name + ": no decoder for its video");
        }
        if (result < 0) {
            throw VideoInputError(name + ": " + AvErrorText(result));
        }
        stream = input->streams[result];
        streamIndex = result;
        decoder = DecoderForAlpha(*stream, decoder);
        const AVCodecParameters& parameters = *stream->codecpar;
        if (parameters.width <= 0 || parameters.height <= 0) {
            throw VideoInputError(name + " is no video the reader can read");
        }
        timeBase = av_q2d(stream->time_base);
        start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    }

    // The picture's size, shape, orientation and colour tags, the size checked against the budget.
    void ReadPictureFacts(const AVCodecParameters& parameters)
    {
        info.width = static_cast<std::uint32_t>(parameters.width);
        info.height = static_cast<std::uint32_t>(parameters.height);
        AVRational ratio = av_guess_sample_aspect_ratio(input.get(), stream, nullptr);
        CheckBudget(parameters.width, parameters.height, ratio, parameters.format);
        if (ratio.num > 0 && ratio.den > 0) {
            av_reduce(&ratio.num, &ratio.den, ratio.num, ratio.den, 1 << 16);
            info.aspectNum = static_cast<std::uint32_t>(ratio.num);
            info.aspectDen = static_cast<std::uint32_t>(ratio.den);
        }
        info.displayMatrix = StreamDisplayMatrix(*stream);
        if (info.displayMatrix) {
            bool told = false;
            info.orientation = OrientationOf(*info.displayMatrix, told);
        }
        info.colorSpace =
            Conf::ColorSpace{Detail::CodeOf(parameters.color_primaries), Detail::CodeOf(parameters.color_trc),
                             Detail::CodeOf(parameters.color_space)};
        info.fullRange = Detail::CodeOf(parameters.color_range) == AVCOL_RANGE_JPEG;
        info.rangeTagged = Detail::CodeOf(parameters.color_range) != AVCOL_RANGE_UNSPECIFIED;
    }

    // The stream's HDR side data; Dolby Vision without a base layer is refused.
    void ReadHdrFacts()
    {
        info.hdr = StreamHdr(*stream);
        for (const auto& [packetType, frameType] :
             {std::pair{AV_PKT_DATA_MASTERING_DISPLAY_METADATA, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA},
              std::pair{AV_PKT_DATA_CONTENT_LIGHT_LEVEL, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL}}) {
            std::size_t size = 0;
            if (const std::uint8_t* data = av_stream_get_side_data(stream, packetType, &size); data != nullptr) {
                streamHdr.emplace_back(frameType, std::vector<std::uint8_t>(data, data + size));
            }
        }
        info.dolbyVision = StreamDolbyVision(*stream);
        // Profile 5 (and other HEVC without a base layer of its own) is shown through each
        // frame's RPU, which FFmpeg's HEVC decoder parses; AV1's (10.0) it does not parse.
        const bool hevc = stream->codecpar->codec_id == AV_CODEC_ID_HEVC;
        if (info.dolbyVision && !hevc &&
            (info.dolbyVision->profile == 5 || info.dolbyVision->baseLayerCompatibility == 0)) {
            throw UnsupportedVideoError(name + " is Dolby Vision profile " + std::to_string(info.dolbyVision->profile) +
                                        ", which has no base layer to show without a Dolby Vision decoder");
        }
        // The same line as ForDisplay's for a frame whose RPU says profile 7, so that a caller that
        // says each line once says it once.
        if (info.dolbyVision && info.dolbyVision->profile == 7) {
            AssumptionScope::Tell("Dolby Vision profile 7: shown from its base layer, without its enhancement layer");
        } else if (info.dolbyVision && info.dolbyVision->profile == 10) {
            AssumptionScope::Tell("Dolby Vision profile 10, whose metadata FFmpeg does not read in AV1: shown from its "
                                  "base layer");
        }
    }

    // The frame rate, the length and the number of frames, as the stream and the container say.
    void ReadTiming()
    {
        const AVRational rate = av_guess_frame_rate(input.get(), stream, nullptr);
        if (rate.num > 0 && rate.den > 0) {
            info.frameRate = av_q2d(rate);
            frameSeconds = 1 / *info.frameRate;
            constantRate = av_cmp_q(stream->avg_frame_rate, stream->r_frame_rate) == 0;
        }
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            info.duration = static_cast<double>(stream->duration) * timeBase;
        } else if (input->duration != AV_NOPTS_VALUE && input->duration > 0) {
            const double whole = static_cast<double>(input->duration) / AV_TIME_BASE;
            // The file's length counts from its earliest stream; the video may start later.
            const double offset =
                input->start_time != AV_NOPTS_VALUE
                    ? static_cast<double>(start) * timeBase - static_cast<double>(input->start_time) / AV_TIME_BASE
                    : 0;
            info.duration = std::max(whole - offset, 0.0);
        }
        if (stream->nb_frames > 0) {
            info.frameCount = static_cast<std::uint64_t>(stream->nb_frames);
        } else if (info.duration && info.frameRate) {
            info.frameCount = static_cast<std::uint64_t>(std::llround(*info.duration * *info.frameRate));
        }
        info.attachedPicture = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        if (info.attachedPicture) {
            // The length is the audio's; the picture is one frame.
            info.duration.reset();
            info.frameRate.reset();
            info.frameCount = 1;
        }
    }

    void ReadCodecAndContainer(const AVCodecParameters& parameters)
    {
        info.codec = decoder->name;
        if (const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters.codec_id)) {
            intraOnly = (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) != 0;
        }
        info.container = input->iformat->name;
        info.seekable = input->pb != nullptr && (input->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
        CorrectPipedMp4Length();
    }

    void CorrectPipedMp4Length()
    {
        if (!info.seekable && std::strstr(input->iformat->name, "mp4") != nullptr) {
            // Read through a pipe, a fragmented MP4's length is its first fragment's to FFmpeg:
            // the length it declares, where it does, else none.
            if (const std::optional<double> declared = FragmentedMp4Length(source->Head())) {
                info.duration.reset();
                info.frameCount.reset();
                if (*declared > 0) {
                    info.duration = *declared;
                    if (info.frameRate) {
                        info.frameCount = static_cast<std::uint64_t>(std::llround(*declared * *info.frameRate));
                    }
                }
            }
        }
    }

    // The decoder, on its threads, within the budget.
    void OpenDecoder(const AVCodecParameters& parameters)
    {
        codec.reset(avcodec_alloc_context3(decoder));
        if (!codec) {
            throw std::bad_alloc();
        }
        int result = avcodec_parameters_to_context(codec.get(), &parameters);
        if (result < 0) {
            ThrowIfNoMemory(result);
            throw VideoInputError(name + ": " + AvErrorText(result));
        }
        codec->pkt_timebase = stream->time_base;
        // By frames and by slices: HD and larger frames decode several times faster. 0 takes the
        // process's thread budget, the one the framework's workers are counted in, so that a host
        // that sets it sets the decoder's too.
        codec->thread_count = options.decoderThreads > 0 ? options.decoderThreads : DecoderThreadsOfBudget();
        codec->thread_type = options.frameThreads ? FF_THREAD_FRAME | FF_THREAD_SLICE : FF_THREAD_SLICE;
        // dav1d runs frames ahead on its own threads whatever thread_type says, each with a picture
        // of its own (a 1080p thumbnail's peak grew by 25 MB); the low-delay flag is how libavcodec
        // tells it to decode one frame at a time. libaom decodes one at a time anyway. Not for
        // other codecs, where the flag means something else (H.264: no reordering).
        if (!options.frameThreads && parameters.codec_id == AV_CODEC_ID_AV1) {
            codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
        }
        // A frame of a size the stream's header did not give (a damaged header in the frame, a
        // change of size) is refused before its buffers are allocated, with its size for the
        // error; far beyond the budget, the decoder refuses it before its own tables for the size.
        codec->opaque = this;
        codec->get_buffer2 = FrameBuffers;
#if LIBAVCODEC_VERSION_MAJOR < 60
        // FrameBuffers may run on the decoder's frame threads at once (it reads the budget and
        // stores an atomic); without saying so, libavcodec before 60 funnels every frame's buffers
        // through one thread and warns on each decoder it opens.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        codec->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
        codec->max_pixels = static_cast<std::int64_t>(
            std::min<std::uint64_t>(options.maxPixels, std::numeric_limits<std::int64_t>::max() / 4) * 4);
        result = avcodec_open2(codec.get(), decoder, nullptr);
        if (result < 0) {
            ThrowIfNoMemory(result);
            if (result == AVERROR(EAGAIN)) {
                // pthread_create's: no memory for the threads' stacks, or no threads left.
                throw std::system_error(EAGAIN, std::generic_category(),
                                        name + ": cannot start the " + decoder->name + " decoder's threads");
            }
            throw UnsupportedVideoError(name + ": cannot open the " + decoder->name +
                                        " decoder: " + AvErrorText(result));
        }
    }

    DecodedFrame FrameAt(double seconds);
    DecodedFrame FrameShownAt(double seconds);

    // The stream ended at `seconds`: its last frame is shown until the stream's end, or for one
    // frame's time; in an input cut short, until the end of its data. Past that, PastEndError.
    DecodedFrame LastFrameUntilTheEnd(const std::optional<DecodedFrame>& previous, double seconds) const
    {
        double end =
            previous ? std::max(info.duration.value_or(0), previous->time + frameSeconds) : info.duration.value_or(0);
        if (cutShort) {
            end = previous ? std::max(realEnd, previous->time + frameSeconds) : realEnd;
        }
        if (previous && seconds < end) {
            return *previous;
        }
        throw PastEndError(FormatTime(seconds) + " is past the end of " + name + " (" + FormatTime(end) + ")");
    }

    // After a stopped call, the next frames are those after the last one handed out: the stopped
    // read may have lost what the demuxer and the decoder held.
    void ResumeAfterLast()
    {
        const std::optional<DecodedFrame> before = last;
        if (!before) {
            Rewind();
            return;
        }
        SeekBefore(before->time);
        while (std::optional<DecodedFrame> frame = pending ? std::exchange(pending, std::nullopt) : Decode()) {
            if (frame->time > before->time + kTimeSlack) {
                pending = std::move(frame);
                break;
            }
        }
        last = before;
    }

    // One call of the reader's: its time limit counted from now, and a stop, however FFmpeg
    // reported it, as the stop it is.
    template <class Call>
    auto Guarded(Call&& call) -> decltype(call())
    {
        interrupt.StartCall();
        interrupt.ThrowIfDue(name);
        if (interrupted && input && input->pb != nullptr) {
            // A stopped read left its error on the input; the next read tries again.
            input->pb->error = 0;
            input->pb->eof_reached = 0;
        }
        if (!input && source && streamIndex >= 0) {
            // A stopped reopening: the call after it starts from the first byte.
            Reopen();
            ResetDecoding();
            waitingForKey = false;
            settled = true;
            atStart = true;
            fromStart = false;
        }
        interrupted = false;
        try {
            return call();
        } catch (...) {
            if (interrupt.Due()) {
                interrupted = true;
                interrupt.ThrowIfDue(name);
            }
            throw;
        }
    }

    // The source made by open, its input opened and the video's stream and decoder found.
    template <class MakeSource>
    void Open(MakeSource&& open)
    {
        if (!packet || !decoded) {
            throw std::bad_alloc();
        }
        Guarded([&] {
            source = open();
            input = OpenInput(*source, name, interrupt, options.maxPixels);
            Start();
        });
    }

    [[noreturn]] void ThrowNoFrame() const
    {
        if (!info.seekable && streamPackets == 0) {
            // An MP4 whose index comes at its end is read from its index back to its frames.
            throw NotSeekableError(name + ": no frame could be read without going back in it, which a pipe "
                                          "cannot (an MP4 file whose index comes at its end); give the file itself");
        }
        std::string reason;
        if (streamPackets == 0) {
            reason = ": the file ends before its first whole frame";
        } else if (!skipped.empty() || lastError != 0) {
            char text[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(lastError, text, sizeof text);
            reason = " (" + Count(std::max<std::uint64_t>(skipped.size(), 1), "packet", "packets") +
                     " refused by the " + decoder->name + " decoder: " + text + ")";
        }
        throw NoFrameError(name + ": no frame could be decoded" + reason);
    }
};

namespace {

const ReaderOptions& Checked(const ReaderOptions& options)
{
    if (options.decoderThreads < 0) {
        throw std::invalid_argument("VideoReader: decoderThreads must be 0 or more, not " +
                                    std::to_string(options.decoderThreads));
    }
    if (options.maxPixels == 0) {
        throw std::invalid_argument("VideoReader: maxPixels must be at least 1");
    }
    if (options.timeLimit.count() < 0) {
        throw std::invalid_argument("VideoReader: timeLimit must be 0 (none) or more, not " +
                                    std::to_string(options.timeLimit.count()) + " ms");
    }
    return options;
}

} // namespace

VideoReader::VideoReader(const std::string& path, const ReaderOptions& options)
    : m_state(std::make_unique<State>(Checked(options)))
{
    State& s = *m_state;
    s.name = path == "-" ? "standard input" : path;
    s.Open([&] { return OpenFileSource(path, s.name, s.interrupt); });
}

VideoReader::VideoReader(ReadBytes read, const std::string& name, const ReaderOptions& options)
    : VideoReader(InputCallbacks{std::move(read), {}, {}}, name, options)
{
}

VideoReader::VideoReader(InputCallbacks callbacks, const std::string& name, const ReaderOptions& options)
    : m_state(std::make_unique<State>(Checked(options)))
{
    if (!callbacks.read) {
        throw std::invalid_argument("VideoReader: the input's read function is empty");
    }
    State& s = *m_state;
    s.name = name;
    s.Open([&] { return std::make_unique<ByteSource>(std::move(callbacks), s.interrupt); });
}

VideoReader::~VideoReader() = default;
VideoReader::VideoReader(VideoReader&&) noexcept = default;
VideoReader& VideoReader::operator=(VideoReader&&) noexcept = default;

const StreamInfo& VideoReader::Info() const
{
    return m_state->info;
}

const std::string& VideoReader::Name() const
{
    return m_state->name;
}

std::optional<DecodedFrame> VideoReader::NextReferenceFrame()
{
    State& s = *m_state;
    const bool interrupted = s.interrupted;
    return s.Guarded([&] {
        if (interrupted && s.info.seekable) {
            s.ResumeAfterLast();
        }
        // Frames already decoded and kept come first; only the decoding ahead skips.
        struct Skipping {
            State& s;
            explicit Skipping(State& state) : s(state)
            {
                s.codec->skip_frame = AVDISCARD_NONREF;
                s.skippingUnreferenced = true;
                // The count of frames read in one pass no longer holds what the stream has.
                s.fromStart = false;
            }
            ~Skipping()
            {
                s.codec->skip_frame = AVDISCARD_DEFAULT;
                s.skippingUnreferenced = false;
                // The next frame decoded follows frames skipped: no gap to count from here.
                s.previousTime = std::numeric_limits<double>::quiet_NaN();
            }
            Skipping(const Skipping&) = delete;
            Skipping& operator=(const Skipping&) = delete;
        } skipping(s);
        std::optional<DecodedFrame> frame = s.Take();
        if (!frame && !s.anyFrame) {
            s.ThrowNoFrame();
        }
        return frame;
    });
}

std::optional<DecodedFrame> VideoReader::Next()
{
    State& s = *m_state;
    const bool interrupted = s.interrupted;
    return s.Guarded([&] {
        if (interrupted && s.info.seekable) {
            s.ResumeAfterLast();
        }
        std::optional<DecodedFrame> frame = s.Take();
        if (!frame && !s.anyFrame) {
            s.ThrowNoFrame();
        }
        return frame;
    });
}

namespace {

void CheckTime(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0) {
        throw std::invalid_argument("a time in a video is a finite number of seconds from 0, not " +
                                    std::to_string(seconds));
    }
}

// A frame found by time, `find` the reader's state's way of finding it; State is the reader's own.
template <class State, class Find>
DecodedFrame AtTime(State& s, double seconds, Find find)
{
    CheckTime(seconds);
    const bool interrupted = s.interrupted;
    return s.Guarded([&] {
        if (interrupted && s.info.seekable) {
            // Where the stopped call left the demuxer and the decoder is unknown: seek anew.
            s.ResetDecoding();
        }
        return find(s, seconds);
    });
}

} // namespace

DecodedFrame VideoReader::FirstFrameFrom(double seconds)
{
    return AtTime(*m_state, seconds, [](auto& s, double at) { return s.FrameAt(at); });
}

DecodedFrame VideoReader::FrameAt(double seconds)
{
    return FirstFrameFrom(seconds);
}

DecodedFrame VideoReader::FrameShownAt(double seconds)
{
    return AtTime(*m_state, seconds, [](auto& s, double at) { return s.FrameShownAt(at); });
}

DecodedFrame VideoReader::State::FrameShownAt(double seconds)
{
    State& s = *this;
    if (s.info.attachedPicture) {
        seconds = 0;
    }
    // The frame handed out last is the one on screen where it starts at the time, or where the
    // frame after it, decoded ahead, starts after the time.
    if (s.last && std::fabs(s.last->time - seconds) <= kTimeSlack) {
        return *s.last;
    }
    if (s.last && s.last->time < seconds && s.pending && s.pending->time > seconds + kTimeSlack) {
        return *s.last;
    }
    s.SeekUnlessAhead(seconds);
    // The frame on screen is known once the one after it has started: that one is decoded ahead
    // and handed out next.
    std::optional<DecodedFrame> previous = s.last;
    double beforePrevious = s.beforeLast;
    while (std::optional<DecodedFrame> frame = s.Take()) {
        if (frame->time > seconds + kTimeSlack) {
            if (!previous) {
                // Before the first frame: the first is what shows.
                return *frame;
            }
            s.pending = std::move(frame);
            s.last = previous;
            s.beforeLast = beforePrevious;
            return *previous;
        }
        beforePrevious = s.beforeLast;
        previous = std::move(frame);
    }
    if (!s.anyFrame) {
        s.ThrowNoFrame();
    }
    return s.LastFrameUntilTheEnd(previous, seconds);
}

void VideoReader::Cancel() const noexcept
{
    m_state->options.canceller.Cancel();
}

DecodedFrame VideoReader::State::FrameAt(double seconds)
{
    State& s = *this;
    // The frame handed out last is still the one at this time, where what came before it is known:
    // after a seek the frames before the landing one are not, and an earlier time needs its own.
    if (s.info.attachedPicture) {
        seconds = 0;
    }
    const bool beforeKnown = std::isfinite(s.beforeLast) || s.fromStart;
    if (s.last && beforeKnown && s.beforeLast < seconds - kTimeSlack && s.last->time >= seconds - kTimeSlack) {
        return *s.last;
    }
    s.SeekUnlessAhead(seconds);
    std::optional<DecodedFrame> previous = s.last;
    while (std::optional<DecodedFrame> frame = s.Take()) {
        if (frame->time >= seconds - kTimeSlack) {
            return *frame;
        }
        previous = std::move(frame);
    }
    if (!s.anyFrame) {
        s.ThrowNoFrame();
    }
    return s.LastFrameUntilTheEnd(previous, seconds);
}

DecodedFrame VideoReader::KeyFrameAt(double seconds)
{
    State& s = *m_state;
    if (!std::isfinite(seconds) || seconds < 0) {
        throw std::invalid_argument("a time in a video is a finite number of seconds from 0, not " +
                                    std::to_string(seconds));
    }
    if (s.info.attachedPicture || !s.info.seekable) {
        return FrameAt(seconds);
    }
    const double target = s.info.duration ? std::min(seconds, *s.info.duration) : seconds;
    // Back in small steps where the seek lands late, so as not to land a group of pictures or
    // more before the key frame sought.
    s.SeekBefore(target, 4 * (s.frameSeconds > 0 ? s.frameSeconds : 0.04));
    // Leading pictures of an open group of pictures come before its key frame in time, and lack
    // references after a seek: the key frame is the one to show.
    std::optional<DecodedFrame> first;
    while (std::optional<DecodedFrame> frame = s.Take()) {
        if (frame->keyFrame) {
            return *frame;
        }
        if (!first) {
            first = frame;
        }
        if (frame->time > target + kTimeSlack) {
            break;
        }
    }
    if (first) {
        return *first;
    }
    if (!s.anyFrame) {
        s.ThrowNoFrame();
    }
    // The stream ends before the time: its last frame.
    return FrameAt(target);
}

DamageCount VideoReader::Damage() const
{
    const State& s = *m_state;
    std::uint64_t gaps = 0;
    for (const auto& gap : s.gaps) {
        gaps += gap.second;
    }
    // A skipped packet leaves a gap too, and a packet the decoder dropped silently both a gap and
    // a shortfall: the larger count of what is left holds them once.
    gaps = gaps > s.skipped.size() ? gaps - s.skipped.size() : 0;
    // The frames an input cut short lacks are past every gap; a shortfall against the container's
    // count (intra-only streams) already holds them.
    return DamageCount{s.skipped.size(), s.damaged.size(), std::max(s.missing, gaps + s.cutLost), s.cutShort};
}

Canceller::Canceller() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}

void Canceller::Cancel() const noexcept
{
    m_flag->store(true);
}

void Canceller::Reset() const noexcept
{
    m_flag->store(false);
}

bool Canceller::Cancelled() const noexcept
{
    return m_flag->load();
}

void SetFfmpegLogging(bool on)
{
    av_log_set_level(on ? AV_LOG_INFO : AV_LOG_QUIET);
}

namespace {

// The sink of FFmpeg's lines, replaced under the lock; never destroyed, as FFmpeg's threads may
// log while the process exits.
std::mutex& LogLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}
FfmpegLogLine& LogSink()
{
    static auto* sink = new FfmpegLogLine;
    return *sink;
}

// FFmpeg writes a line in parts (a prefix, then the text): kept per thread until its line feed.
constexpr std::size_t kLogLine = 1024;
thread_local char t_logLine[kLogLine];
thread_local std::size_t t_logLength = 0;
thread_local int t_logPrint = 1;

void ForwardLog(void* component, int level, const char* format, va_list arguments)
{
    if (level > av_log_get_level()) {
        return;
    }
    char part[kLogLine];
    av_log_format_line2(component, level, format, arguments, part, sizeof part, &t_logPrint);
    const std::size_t length = std::strlen(part);
    const std::size_t room = kLogLine - 1 - t_logLength;
    std::memcpy(t_logLine + t_logLength, part, std::min(length, room));
    t_logLength += std::min(length, room);
    t_logLine[t_logLength] = '\0';
    if (length == 0 || (part[length - 1] != '\n' && t_logLength < kLogLine - 1)) {
        return;
    }
    std::string line(t_logLine, t_logLength);
    t_logLength = 0;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    const std::lock_guard<std::mutex> hold(LogLock());
    if (LogSink()) {
        try {
            LogSink()(level, line);
        } catch (...) {
            // Nothing may pass through FFmpeg's C frames.
        }
    }
}

} // namespace

void RouteFfmpegLog(FfmpegLogLine sink)
{
    const bool route = static_cast<bool>(sink);
    const std::lock_guard<std::mutex> hold(LogLock());
    // Whether FFmpeg's callback is ours, as the last call left it. FFmpeg cannot say what its
    // callback is: only what this call installed is undone, to FFmpeg's own writer.
    static bool installed = false;
    LogSink() = std::move(sink);
    if (route) {
        av_log_set_callback(ForwardLog);
    } else if (installed) {
        av_log_set_callback(av_log_default_callback);
    }
    installed = route;
}

std::string FormatTime(double seconds)
{
    const double clamped = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 3.6e11) : 0.0;
    const auto milliseconds = static_cast<long long>(std::llround(clamped * 1000));
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", milliseconds / 3600000, milliseconds / 60000 % 60,
                  milliseconds / 1000 % 60, milliseconds % 1000);
    return text;
}

} // namespace Ostrind::Av
