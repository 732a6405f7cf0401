// SPDX-License-Identifier: MIT
#pragma once

// Pictures of a video at times a caller picks (a scrub bar, a still at an exact time, a preview
// that starts anywhere), each made as a run of the whole video would make it: an interlaced
// frame is deinterlaced with the frames before and after it, read from the reader as needed.

#include <Ostrind/Av/Export.h>
#include <Ostrind/Av/Picture.h>
#include <Ostrind/Av/VideoReader.h>

#include <memory>
#include <optional>

namespace Ostrind::Av {

// Which frame a time names.
enum class FrameChoice {
    // The frame on screen at the time, as a player shows it (VideoReader::FrameShownAt).
    ShownAt,
    // The first frame that starts at or after the time (VideoReader::FirstFrameFrom).
    FirstFrom,
};

// A reader's frames as pictures (PictureStream), from any time on. Holds a reference to the
// reader, which must outlive it, and a PictureStream with the frames it reads ahead; not copyable,
// movable (a scrubber moved from is only destroyed or assigned to). Not for several threads at
// once, and the reader is its alone meanwhile: after calls made on the reader directly, Reset
// before the next Next. The pictures it gives are independent of it and of the reader.
class OSTRIND_AV_API Scrubber {
public:
    explicit Scrubber(VideoReader& reader, const PictureOptions& options = {});
    ~Scrubber();
    Scrubber(Scrubber&&) noexcept;
    Scrubber& operator=(Scrubber&&) noexcept;
    Scrubber(const Scrubber&) = delete;
    Scrubber& operator=(const Scrubber&) = delete;

    // The picture of the frame at `seconds` (which one: `choice`), its time the frame's, and Next
    // goes on with the pictures after it. A progressive frame (or one whose fields are kept, or
    // made from one field for a fit) costs what the reader's call costs and one ToPicture. An
    // interlaced one also needs its neighbours: the frame after it (read on), and the frame
    // before it, for which the reader seeks back once more (on an input that can seek, and not
    // for the first frame); the picture is then the one a run through the whole video gives.
    // Throws what the reader's call for a time throws and what PictureStream::Push throws; a
    // neighbour that cannot be read only leaves the motion it would have told unknown.
    DecodedFrame PictureAt(double seconds, FrameChoice choice = FrameChoice::ShownAt);

    // The picture after the one given last, std::nullopt after the last frame: for an interlaced
    // video one reader Next and one deinterlacing pass a picture, as in a run from the start.
    // Throws what VideoReader::Next and PictureStream::Push throw.
    std::optional<DecodedFrame> Next();

    // Forgets the frames read ahead and what the deinterlacer has seen: after the reader was
    // used directly (a seek), Next starts from where the reader is.
    void Reset();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// One picture of the frame at `seconds`, made with its neighbours as Scrubber::PictureAt makes it
// (and costing what that costs); the reader is left after the frames read. For a run of pictures
// from a time, keep a Scrubber instead: its Next costs one frame a picture. Throws as PictureAt.
OSTRIND_AV_API DecodedFrame PictureAt(VideoReader& reader, double seconds, const PictureOptions& options = {},
                                      FrameChoice choice = FrameChoice::ShownAt);

} // namespace Ostrind::Av
