// SPDX-License-Identifier: MIT
#pragma once

// Decoded video frames made pictures in one step: what MediaUtil's FrameToImage shows directly,
// with the colours an sRGB screen should show, upright, progressive and, where asked, thumbnail
// sized. The pieces stay public (Deinterlacer, ForDisplay, ApplyOrientation); they go in this
// order: deinterlace (needs the next frame), ForDisplay on the frame as decoded (an untagged
// frame's matrix is settled from its coded size, BT.601 up to 1024 × 576, so turning a portrait
// clip first would change its colours), ApplyOrientation, then resize.

#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Export.h>
#include <Ostrind/Av/Rotation.h>
#include <Ostrind/Av/VideoReader.h>
#include <Ostrind/Proc/DataVideo.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Ostrind::Av {

// How a decoded frame becomes a picture.
struct PictureOptions {
    // Colour overrides, as ForDisplay takes them.
    DisplayOptions display;
    // How to turn the frame upright. Empty: from the frame's display matrix (GetFrameFacts; the
    // reader's frames carry the stream's where they have none of their own), else as it is.
    std::optional<Orientation> orientation;
    // true: frames flagged interlaced keep their two fields (PictureStream does not deinterlace).
    bool keepFields = false;
    // 0: the picture keeps the frame's size. Otherwise its longest side is at most this many
    // pixels, and its pixels are square (a frame of another pixel aspect ratio is widened or
    // narrowed to its shown shape first); shrinking averages the area each pixel covers. In a
    // PictureStream an interlaced frame fitted to at most half its lines is made from one field.
    std::uint32_t fitLongestSide = 0;
};

// One frame as a picture: colour settled from the frame as decoded and mapped to sRGB
// (ForDisplay), then turned upright (ApplyOrientation; a format libyuv cannot turn is turned as
// bgr0, or bgra where the frame has alpha, so an opaque frame stays opaque), then fitted. No
// deinterlacing, which needs the frame after: see PictureStream.
//
// The result is tagged sRGB and either shares the frame's planes (an upright BT.709 frame that
// needs no fit: the same pixels under new tags) or is a new frame from the framework's factory;
// frame itself is never written. Costs what its steps cost: nothing for such a frame, else one
// pass over the pixels for each step that changes them (a zimg conversion for HDR and wide-gamut
// frames, on the framework's worker threads). Safe to call from several threads at once, on the
// same frame too. Throws what ForDisplay throws, and std::invalid_argument for an orientation that
// is none of the eight.
OSTRIND_AV_API boost::intrusive_ptr<Proc::IDataVideo> ToPicture(const boost::intrusive_ptr<Proc::IDataVideo>& frame,
                                                                const PictureOptions& options = {});

// The frames of one video, in the order the reader gives them, as pictures (ToPicture), each
// interlaced frame deinterlaced with libavfilter's bwdif (unless keepFields), which tells motion
// from the frames before and after it: such a frame's picture comes out of the Push of the frame
// after it, or of Flush. A progressive frame comes out of its own Push when nothing is held.
// Where fitLongestSide leaves the picture no more lines than one field has (a thumbnail), an
// interlaced frame is made from its first field alone (its lines, pixels twice as tall, then the
// fit; the colour matrix the whole frame's size settles): no combing, no bwdif, no libavfilter,
// and its picture comes out of its own Push too.
// Owns a filter graph and at most one frame held back; not copyable, movable (a stream moved from
// is only destroyed or assigned to); not for several threads at once (separate streams are).
// The pictures it gives are independent of it.
class OSTRIND_AV_API PictureStream {
public:
    explicit PictureStream(const PictureOptions& options = {});
    ~PictureStream();
    PictureStream(PictureStream&&) noexcept;
    PictureStream& operator=(PictureStream&&) noexcept;
    PictureStream(const PictureStream&) = delete;
    PictureStream& operator=(const PictureStream&) = delete;

    // The pictures ready once `frame` is in, oldest first: none, one or two. A reader's frame
    // keeps its time, duration and key-frame flag; its orientation is applied (where the options
    // give none) and comes out as upright. Throws what ToPicture throws, std::invalid_argument
    // for a null frame or a format bwdif cannot take, and DeinterlacerUnavailableError where bwdif
    // is needed and its module cannot be loaded; the frame held back stays held.
    std::vector<DecodedFrame> Push(const DecodedFrame& frame);
    // The same for a frame without a reader: turned as its display matrix says (or the options).
    std::vector<boost::intrusive_ptr<Proc::IDataVideo>> Push(const boost::intrusive_ptr<Proc::IDataVideo>& frame);

    // Tells motion to the next frame pushed where the frames before it are not known (after a
    // seek, when the video ends with it): `before` is the frame shown just before that one. No
    // picture is made of it; it costs one deinterlacing pass when the next frame is interlaced.
    void Follow(const DecodedFrame& before);

    // The picture of the frame held back, deinterlaced with no frame after it; empty when none.
    // Afterwards the stream takes the frames of the video from anywhere (a seek).
    std::vector<DecodedFrame> Flush();

    // Drops the frame held back and what the deinterlacer has seen, for frames from elsewhere in
    // the video (after a seek) whose pictures are not needed for those pushed before.
    void Reset();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Ostrind::Av
