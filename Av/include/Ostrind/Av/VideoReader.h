// SPDX-License-Identifier: MIT
#pragma once

// The best video stream of a file (or of standard input), demuxed with libavformat and decoded with
// libavcodec on all cores, frame by frame in presentation order, each frame already wrapped as a
// framework frame (WrapFrame, no copy). Seeks are accurate, with the frame's true time, in every
// container: FrameShownAt gives the frame on screen at a time, FirstFrameFrom the first that
// starts at or after it.

#include <Ostrind/Av/DecodedFrame.h>
#include <Ostrind/Av/Export.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Av/Rotation.h>
#include <Ostrind/Conf.h>
#include <Ostrind/Proc/DataVideo.h>

#include <boost/intrusive_ptr.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace Ostrind::Av {

// What a reader throws when its input cannot give what was asked: a file that cannot be read, is
// no video, is damaged past use, or a time it does not have. One line, naming the input. Failures
// of the machine (memory, descriptors) come as std::bad_alloc or std::system_error instead, and a
// caller's own bad value (a negative time) as std::invalid_argument: memory that demuxing or
// decoding is refused is std::bad_alloc, however the decoder reports it (a packet it refuses while
// the machine is short of memory is not counted as damage), and decoder threads that cannot start
// are std::system_error, so that a good file is never judged bad for want of memory.
class OSTRIND_AV_API VideoInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Data that no demuxer knows: neither a video nor a picture FFmpeg reads.
class OSTRIND_AV_API UnknownFormatError : public VideoInputError {
public:
    using VideoInputError::VideoInputError;
};
// Not a video the reader can show: no video stream, no decoder for it, or content whose picture
// needs more than its stream (Dolby Vision profile 5 outside HEVC, whose RPU FFmpeg does not read;
// a rotation by another angle than 90°).
class OSTRIND_AV_API UnsupportedVideoError : public VideoInputError {
public:
    using VideoInputError::VideoInputError;
};
// No frame at all could be decoded: the file ends before its first whole frame, every packet is
// damaged, or the file is incomplete (an MP4 whose index was never written).
class OSTRIND_AV_API NoFrameError : public VideoInputError {
public:
    using VideoInputError::VideoInputError;
};
// A time after the last frame, or after where the data of a file cut short really ends.
class OSTRIND_AV_API PastEndError : public VideoInputError {
public:
    using VideoInputError::VideoInputError;
};
// What was asked needs going back in the input, which a pipe or standard input cannot do.
class OSTRIND_AV_API NotSeekableError : public VideoInputError {
public:
    using VideoInputError::VideoInputError;
};
// The call was stopped by a Canceller before it could finish.
class OSTRIND_AV_API CancelledError : public VideoInputError {
public:
    using VideoInputError::VideoInputError;
};
// The call ran longer than the reader's time limit (ReaderOptions::timeLimit): an input that
// gives no data (a named pipe nobody writes to) or gives it too slowly.
class OSTRIND_AV_API TimeLimitError : public VideoInputError {
public:
    using VideoInputError::VideoInputError;
};
// The video's frames, or their size in square pixels, hold more pixels than the reader's budget
// (ReaderOptions::maxPixels), or take more bytes decoded than its pixels of 4 bytes: refused
// before anything of that size is allocated.
class OSTRIND_AV_API TooLargeError : public VideoInputError {
public:
    using VideoInputError::VideoInputError;
};

// The Dolby Vision configuration record of a stream.
struct DolbyVision {
    int profile = 0;
    int level = 0;
    // What the base layer is on its own: 0 none (profile 5), 1 HDR10, 2 SDR, 4 HLG, 6 Blu-ray HDR10.
    int baseLayerCompatibility = 0;
    bool rpu = false;
    bool enhancementLayer = false;
    // A profile the reader knows (4, 5, 7, 8, 9, 10, 20). Another is shown from its base layer
    // as its compatibility says, which nothing vouches for: worth a warning that names it.
    bool knownProfile = true;
};

// The facts of the stream a reader decodes, as its container and codec parameters give them.
struct StreamInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Pixel aspect ratio, 1:1 when the stream does not say.
    std::uint32_t aspectNum = 1;
    std::uint32_t aspectDen = 1;
    // How to turn the decoded frames to show them upright (the stream's display matrix).
    Orientation orientation;
    std::optional<std::array<std::int32_t, 9>> displayMatrix;
    // H.273 primaries, transfer and matrix exactly as tagged (2 where unspecified).
    Conf::ColorSpace colorSpace{Conf::Primaries::Unspecified, Conf::Transfer::Unspecified, Conf::Matrix::Unspecified};
    bool fullRange = false;
    bool rangeTagged = false;
    HdrMetadata hdr;
    std::optional<DolbyVision> dolbyVision;
    // Seconds from the first frame to the end of the last; empty when the input does not say.
    std::optional<double> duration;
    // Frames per second; empty when unknown.
    std::optional<double> frameRate;
    // The number of frames as the container gives or its length implies; empty when unknown.
    std::optional<std::uint64_t> frameCount;
    // libavcodec's decoder and libavformat's demuxer names, such as "h264" and "mpegts". VP8 and
    // VP9 that WebM says have alpha are decoded by libvpx's decoders ("libvpx", "libvpx-vp9"),
    // which read it, where FFmpeg has them; FFmpeg's own leave it out (without libvpx the video
    // is shown opaque and the opening thread's AssumptionScope is told so).
    std::string codec;
    std::string container;
    // Whether the input can go back (a file, not a pipe).
    bool seekable = true;
    // The stream is one picture attached to other content (the cover art of an MP3 or M4A): one
    // frame, without a length of its own, shown at every time of the file.
    bool attachedPicture = false;
};

// What damage a reader met and stepped over.
struct DamageCount {
    // Packets the decoder refused, skipped.
    std::uint64_t skippedPackets = 0;
    // Frames the decoder gave with concealed damage (still handed out).
    std::uint64_t damagedFrames = 0;
    // Frames that went missing without an error: gaps in a stream of constant frame rate, and,
    // for intra-only streams read in one pass from the start, fewer frames than packets or than
    // the container counts.
    std::uint64_t missingFrames = 0;
    // The data ends before the length its container declares (a recording or a download cut
    // short): the frames it promised beyond are counted in missingFrames, and times past the real
    // end are PastEndError. Known once the reader met the end of the data.
    bool cutShort = false;

    bool Any() const { return skippedPackets + damagedFrames + missingFrames != 0 || cutShort; }
};

// Reads up to `size` bytes into `buffer`: the number read, 0 at the end of the input, or a negative
// errno value for a read that failed. Must not throw (what it throws counts as a read error).
using ReadBytes = std::function<long(std::uint8_t* buffer, std::size_t size)>;

// Moves the input to `offset` bytes from its start: the new position, or a negative errno value.
// Must not throw.
using SeekBytes = std::function<std::int64_t(std::int64_t offset)>;

// A caller's input that can go back, such as a QIODevice, a Qt resource or a memory buffer: an MP4
// whose index comes at its end reads from it as from a file.
struct InputCallbacks {
    // The reads, as ReadBytes says.
    ReadBytes read;
    // Empty: the input reads forward only, as a pipe.
    SeekBytes seek;
    // The input's size in bytes, or a negative value when unknown; empty for unknown. Must not
    // throw.
    std::function<std::int64_t()> size;
};

// Stops readers from another thread. Copies share one flag, so a copy kept by the caller stops
// the reader whose options held another. Every member is safe to call from any thread at any
// time, lock-free; the flag lives as long as its last copy.
class OSTRIND_AV_API Canceller {
public:
    Canceller();
    // The call a reader is in (opening, Next, a frame at a time) ends with CancelledError within about
    // 100 ms, and every later call at its start, until Reset. A caller's ReadBytes or SeekBytes
    // in progress is not interrupted: the reader stops when it returns.
    void Cancel() const noexcept;
    // Readers may be used again. On an input that can seek, a call for a time seeks anew and Next goes on
    // after the last frame handed out; on a pipe, what the stopped call was reading is lost, and
    // the reader may find its input ended.
    void Reset() const noexcept;
    bool Cancelled() const noexcept;

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// How a reader opens and decodes its input.
struct ReaderOptions {
    // Threads the decoder may use, by frames and by slices; 0 (the default) the process's thread
    // budget (Core::ThreadBudget: the cores the process may run on, OSTRIND_THREADS, or what the
    // host set with CoreManager::SetWorkerThreads or SetExecutor), at least 1 and at most 16, read
    // when the reader opens. With a budget of 0 the decoder runs on the caller's thread alone.
    // Memory grows with it: each frame thread holds frames of its own. They are FFmpeg's own
    // threads, not the framework's workers: FFmpeg starts and ends them with the reader.
    int decoderThreads = 0;
    // false: the threads share the slices of one frame only (for codecs and streams that have
    // them: HEVC's wavefronts, sliced H.264), never decode frames ahead. The first frame then
    // comes out after one frame's decoding and the decoder holds no frames per thread: the choice
    // for one picture (a thumbnail); for playing, frame threads are faster.
    bool frameThreads = true;
    // The longest each call may take (the opening, one Next, one call for a time): past it the call ends
    // with TimeLimitError within about 100 ms. 0 (the default): no limit.
    std::chrono::milliseconds timeLimit{0};
    // Cancel on it, from any thread, stops the reader.
    Canceller canceller;
    // The most pixels a frame may hold, as decoded and as shown in square pixels (a 2:1 pixel
    // aspect ratio doubles the width), and, as pixels of 4 bytes, the most bytes a decoded frame
    // may take (maxPixels × 4: a 16-bit RGBA frame of 8 bytes a pixel may hold half as many; 8-bit
    // 4:2:0 video, 1.5 bytes a pixel, is bounded by its pixels); a video beyond it is
    // TooLargeError. At least 1.
    std::uint64_t maxPixels = 250'000'000;
};

// Owns the open input, the demuxer and the decoder; not copyable, movable (a reader moved from is
// only destroyed or assigned to). Not for several threads at once (separate readers are). The
// frames it hands out are independent of it: each holds a reference to the decoder's buffers.
// Memory: the decoder's frames, about (decoderThreads + the codec's references) frames.
class OSTRIND_AV_API VideoReader {
public:
    // Opens path ("-" for standard input) and its best video stream's decoder. path is a file
    // name, never a URL or an FFmpeg protocol. Throws VideoInputError when the file cannot be
    // read, UnknownFormatError for data no demuxer knows, NoFrameError for an MP4 cut short before
    // its index, UnsupportedVideoError when it has no video stream or no decoder for it, or is
    // Dolby Vision of a profile without a base layer to show (5, 10.0) in another codec than HEVC
    // (HEVC's profile 5 is read: ForDisplay shows each frame through its RPU); profiles 7 and 10
    // are read from their base layer, and the calling thread's AssumptionScope told so at
    // opening; TooLargeError for frames over options.maxPixels; CancelledError and TimeLimitError
    // when stopped; std::bad_alloc or
    // std::system_error for the machine's failures, std::invalid_argument for options out of
    // range. The demuxer is the one the content shows, whatever the name's extension. A display matrix
    // that is no right-angle turn (1°, 359.99°, a shear) is taken as the nearest one
    // (NearestOrientationFromDisplayMatrix) and the AssumptionScope of the calling thread told so, once at opening for
    // the stream's and once a reader for the frames' own.
    explicit VideoReader(const std::string& path, const ReaderOptions& options = {});
    // Reads the video from read, forward only, as from a pipe: for bytes a caller has already
    // taken from a pipe to tell what it holds, followed by the rest of it. name is how errors call
    // the input. Throws as the other constructor; reading throws NotSeekableError where no frame
    // can be had without going back (an MP4 whose index comes at its end).
    VideoReader(ReadBytes read, const std::string& name, const ReaderOptions& options = {});
    // Reads the video through a caller's reads and seeks; without a seek function as the one
    // above. name is how errors call the input. Throws as the constructor of a path. The
    // functions are called on the thread that calls the reader, and kept until it is destroyed.
    VideoReader(InputCallbacks callbacks, const std::string& name, const ReaderOptions& options = {});
    ~VideoReader();
    VideoReader(VideoReader&&) noexcept;
    VideoReader& operator=(VideoReader&&) noexcept;
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // Valid as long as the reader; read once at opening, so a reference costs nothing.
    const StreamInfo& Info() const;

    // The next frame in presentation order; std::nullopt after the last. Undecodable packets are
    // skipped and counted (Damage). Throws NoFrameError at the end of an input of which no frame
    // could be decoded at all. Costs one frame's demuxing and decoding; no pixel is copied.
    std::optional<DecodedFrame> Next();

    // As Next, but the frames that no other frame is decoded from (most B-frames) are skipped
    // without being decoded (libavcodec's AVDISCARD_NONREF): the next frame other frames refer to.
    // For looking over a video's frames to choose one (Thumbnail does), at about half the
    // decoding of Next where the video has B-frames. The frames it skips are not given later: Next
    // after it goes on after the frames read so far, and the damage count does not take the
    // skipped frames for lost ones. Throws as Next.
    std::optional<DecodedFrame> NextReferenceFrame();

    // The frame on screen at `seconds` from the first frame, as a player shows it: the last that
    // starts at or before it (at 25 fps, 1.02 gives the frame at 1.00); the first frame for a time
    // before it, the last frame within its own span, an attached picture at any time. Seeks
    // first, then decodes forward, so the cost is one group of pictures, not the whole stream,
    // plus the frame after it, which tells that it is the one (decoded ahead and kept: Next gives
    // it, so Next goes on after the frame returned, as after every call). Throws
    // std::invalid_argument for a negative or non-finite time, PastEndError for a time after the
    // last frame, NoFrameError when no frame could be decoded, NotSeekableError for a time before
    // the last frame read on an input that cannot seek (a pipe reads forward only). Next and the
    // calls for a time also throw CancelledError and TimeLimitError when stopped, and
    // TooLargeError for a frame over the budget.
    DecodedFrame FrameShownAt(double seconds);

    // The first frame that starts at or after `seconds` (at 25 fps, 1.02 gives the frame at
    // 1.04): what comes next from that time on, for stepping through frames or taking a frame
    // whose time is at least the one asked; the last frame for a time within its own span. Costs
    // and throws as FrameShownAt, without the frame ahead.
    DecodedFrame FirstFrameFrom(double seconds);

    // FirstFrameFrom, under its first name, for the callers that have it; new code names what it
    // wants, FrameShownAt or FirstFrameFrom.
    DecodedFrame FrameAt(double seconds);

    // The key frame at or before `seconds` (the first frame for a time before the first key
    // frame, the last key frame for a time past the end): where a seek lands, decoded without the
    // frames between it and the time, so it costs a seek and a frame or two rather than up to a
    // group of pictures. For thumbnails and scrubbing, where the frame need not be the one shown
    // at the time; the frame's own time says when it is. Next goes on after it. On an input that
    // cannot seek it is the frame FirstFrameFrom gives. Throws as FrameShownAt, but never
    // PastEndError on a file that can seek.
    DecodedFrame KeyFrameAt(double seconds);

    // What damage was skipped so far.
    DamageCount Damage() const;

    // How errors name the input: its path, "standard input", or the name it was given.
    const std::string& Name() const;

    // Stops the call in progress from another thread, as its options' Canceller does (and so
    // every later call until that Canceller is Reset). Safe from any thread while the reader
    // lives and is not being moved.
    void Cancel() const noexcept;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// FFmpeg's own log (libavformat's and libavcodec's messages) is the process's: a reader never
// changes its level or where it goes. These calls change both for the whole process, every
// other user of FFmpeg in it included, as av_log_set_level and av_log_set_callback do.

// Deprecated: av_log_set_level says what it means. true sets FFmpeg's default level (AV_LOG_INFO),
// false silences it (AV_LOG_QUIET).
[[deprecated("call av_log_set_level")]] OSTRIND_AV_API void SetFfmpegLogging(bool on);

// One line of FFmpeg's log: its level (AV_LOG_ERROR, AV_LOG_WARNING, ...) and its text, without
// the line feed, prefixed with the component that wrote it ("[h264 @ 0x...] ").
using FfmpegLogLine = std::function<void(int level, const std::string& line)>;

// Sends FFmpeg's log lines at or above the process's level (av_log_get_level) to sink, whole
// lines, from whatever thread FFmpeg writes them on (decoder threads too): sink must be
// thread-safe and must not throw. Process-wide: the last call wins. Lines come until the next
// call returns. An empty sink undoes only what routing did: where a sink of this call is in place,
// FFmpeg gets back its own writer to standard error (av_log_default_callback); where none is (never
// routed, or undone already), FFmpeg's callback stays whatever the host set. FFmpeg cannot tell
// what its callback is, so a callback the host set before routing is not known: a host with its
// own callback sets it again after the empty sink, and one that sets its callback after routing
// ends the routing itself (call this with an empty sink first, or the sink stays and is unused).
OSTRIND_AV_API void RouteFfmpegLog(FfmpegLogLine sink);

// "HH:MM:SS.mmm" of a time in seconds (negative times as 0), for messages and labels. Safe from
// any thread.
OSTRIND_AV_API std::string FormatTime(double seconds);

} // namespace Ostrind::Av
