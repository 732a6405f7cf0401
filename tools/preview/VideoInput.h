// SPDX-License-Identifier: MIT
#pragma once

// Video files (and standard input), read by the video layer's reader: frames at times or in
// order, made ready for the library (colours for an sRGB screen, HDR tone-mapped, turned upright).

#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Picture.h>
#include <Ostrind/Av/Scrub.h>
#include <Ostrind/Av/VideoReader.h>
#include <Ostrind/Framework.h>

#include <QString>
#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace MediaUtilPreview {

// Whether the picture file at path is an animation (a GIF or an animated PNG), whose frames the
// video reader gives: as FFmpeg's demuxers see it. False for pipes, which are read once.
bool IsAnimation(const QString& path);

// One frame of a video, ready to show.
struct VideoFrame {
    // Tagged sRGB as the library takes it (ForDisplay), in square-pixel order upright (the
    // video's display matrix applied); may share the decoder's memory.
    boost::intrusive_ptr<Ostrind::Proc::IDataVideo> frame;
    // When the frame is shown, from the start of the video.
    double seconds = 0;
};

// The best video stream of a file. Every error of the video layer comes out as InputError: the
// input cannot give what was asked.
class VideoInput {
public:
    // Opens path ("-": standard input). display overrides the video's colour tags (--matrix,
    // --range). Frames the decoder flags interlaced are deinterlaced unless keepFields (each
    // deinterlaced frame reads the one after it ahead, to tell motion). maxPixels is the most pixels
    // a frame may hold, decoded or in square pixels (--max-pixels). thumbnail: the input is opened
    // for Thumbnail alone, with few decoder threads. Throws InputError when the file cannot be
    // read, is neither a picture nor a video the tool can read, has no video stream, no decoder for
    // it, or content it cannot show.
    VideoInput(const QString& path, const Ostrind::Av::DisplayOptions& display, bool keepFields = false,
               std::uint64_t maxPixels = Ostrind::Av::ReaderOptions{}.maxPixels, bool thumbnail = false);

    // Length in seconds; 0 when the file does not say.
    double Duration() const;
    // The number of frames as the file gives or its length implies; 0 when unknown.
    std::uint64_t EstimatedFrames() const;
    // The video is one picture: the cover art of a sound file, shown at every time of it.
    bool OnePicture() const;

    // The first frame at or after `seconds` (--at), the last within its own span; an interlaced
    // one deinterlaced with the frames before and after it, as in a run through the video.
    // Throws InputError for a time past the end, when no frame could be decoded, and for a time
    // before the last frame read from a pipe.
    VideoFrame FrameAt(double seconds);
    // The next frame in order, std::nullopt after the last.
    std::optional<VideoFrame> Next();
    // The default still: a frame that shows what the video holds, not the black or the fade
    // much material starts with. The first frame that is not nearly flat (its luma barely
    // spread) from a tenth of the way in, or from the start where the length is unknown or the
    // input is a pipe; the first frame looked at when every one within reach is flat. Throws as
    // FrameAt.
    VideoFrame Representative();
    // The same kind of still, fast, with its longest side at most `fit` pixels: from the key frame
    // at or before a tenth of the way in rather than the exact frame there. Throws as FrameAt.
    VideoFrame Thumbnail(std::uint32_t fit);

    // One line on the damage skipped so far ("3 undecodable packets skipped"), empty for none.
    std::string DamageNote() const;

    static std::string FormatTime(double seconds) { return Ostrind::Av::FormatTime(seconds); }

private:
    std::string m_name;
    std::optional<Ostrind::Av::VideoReader> m_reader;
    Ostrind::Av::PictureOptions m_options;
    // The reader's pictures at times and on from them; made once the reader is open.
    std::optional<Ostrind::Av::Scrubber> m_pictures;
};

} // namespace MediaUtilPreview
