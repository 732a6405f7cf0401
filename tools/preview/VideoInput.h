#pragma once

// Video files, read with FFmpeg's libavformat and decoded with libavcodec.

#include "VideoColour.h"

#include <Ostrind/Framework.h>

#include <QString>
#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace MediaUtilPreview {

// One decoded frame of a video.
struct VideoFrame {
    // The decoder's own buffers as a framework frame (no copy): its pixel format, the stream's
    // sample aspect ratio as pixel aspect ratio. Its colour tags mean nothing; colour says how to
    // show it (SrgbDecoder).
    boost::intrusive_ptr<Ostrind::Proc::IDataVideo> frame;
    VideoColour colour;
    // When the frame is shown, from the start of the video.
    double seconds = 0;
};

// The best video stream of a file, decoded frame by frame. Owns the open file and the decoder.
class VideoInput {
public:
    // Opens path and its video stream's decoder. Throws InputError when the file cannot be read,
    // is no video (or picture) libavformat knows, has no video stream, or no decoder for it, and
    // for colour the tool cannot show (HDR).
    explicit VideoInput(const QString& path);
    ~VideoInput();
    VideoInput(const VideoInput&) = delete;
    VideoInput& operator=(const VideoInput&) = delete;

    // Length in seconds; 0 when the file does not say.
    double Duration() const;
    // Frames per second, 0 when unknown.
    double FrameRate() const;
    // The number of frames as the file gives or its length implies; 0 when unknown.
    std::uint64_t EstimatedFrames() const;

    // The frame shown at `seconds`: the last one that starts at or before it. Later Next calls go
    // on from there. Throws InputError for a time past the end, and when the decoder fails.
    VideoFrame FrameAt(double seconds);
    // The next frame in order, std::nullopt after the last. Throws InputError when the decoder
    // fails, naming the time.
    std::optional<VideoFrame> Next();

    // "HH:MM:SS.mmm"
    static std::string FormatTime(double seconds);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace MediaUtilPreview
