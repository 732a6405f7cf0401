// SPDX-License-Identifier: MIT
#pragma once

// Decoded video frames made pictures in one step: what MediaUtil's FrameToImage shows directly,
// with the colours an sRGB screen should show, upright, progressive and, where asked, thumbnail
// sized. The pieces stay public (Deinterlacer, ForDisplay, ApplyOrientation); they go in this
// order: deinterlace (needs the next frame), ForDisplay on the frame as decoded (an untagged
// frame's matrix is settled from its coded size, BT.601 up to 1024 × 576, so turning a portrait
// clip first would change its colours), ApplyOrientation, then resize.

#include <Ostrind/Av/DecodedFrame.h>
#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Export.h>
#include <Ostrind/Av/Rotation.h>
#include <Ostrind/Conf.h>
#include <Ostrind/PixFmt.h>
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

// The size a frame is shown at with square pixels: the side its pixel aspect ratio stretches is
// widened (never the other narrowed), rounded up to an even number of pixels, as MediaUtil's
// FrameToImage squares pixels: 720 × 576 at 16:15 is 768 × 576, 720 × 480 at 10:11 is 720 × 528.
// A ratio with a zero term counts as 1:1. Throws std::invalid_argument where the shown size does
// not fit in 32 bits. Arithmetic only; safe from any thread.
OSTRIND_AV_API Conf::FrameInfo ShownSize(const Conf::FrameInfo& info);

// ShownSize shrunk into a square box of `longest` pixels a side, its shape kept to within a
// pixel's rounding and each side at least 1; never grown. 0: ShownSize itself. The result's ratio
// is 1:1. Throws as ShownSize.
OSTRIND_AV_API Conf::FrameInfo FittedSize(const Conf::FrameInfo& info, std::uint32_t longest);

// The formats Render gives: one for a picture without alpha, one for a picture with alpha. Both
// packed 8-bit RGB that the framework's converter writes (rgb24, bgr24, rgb0, bgr0, 0rgb, 0bgr,
// rgba, bgra, argb, abgr); a format without alpha for withAlpha drops alpha.
struct RenderFormat {
    PixFmt opaque = PIX_FMT_RGB24;
    PixFmt withAlpha = PIX_FMT_RGBA;
};

// The last step to the screen or a file: a frame (decoded, or a picture already made) as the
// pixels to show, in `format`, tagged sRGB, upright, with square pixels at the shown size
// (ShownSize), or, where options.fitLongestSide is not 0, shrunk into that box (FittedSize). The
// colour is settled and mapped on the whole frame first (ForDisplay), and only then are the RGB
// pixels shrunk, each the mean of the area it covers, so that a thumbnail is the full picture made
// small: no colour a mix of its neighbours could not give. options.keepFields does not apply (no
// deinterlacing: see PictureStream). The result is a new frame from the framework's factory, or
// frame itself where it already is exactly that. Costs ForDisplay's pass, one conversion and one
// area-averaging pass (the frame is turned after it is shrunk), on the framework's worker threads.
// Safe from several threads at once, on the same frame too. Throws what ToPicture throws,
// std::invalid_argument for a format that is not packed 8-bit RGB and as ShownSize.
OSTRIND_AV_API boost::intrusive_ptr<Proc::IDataVideo> Render(const boost::intrusive_ptr<Proc::IDataVideo>& frame,
                                                             const RenderFormat& format,
                                                             const PictureOptions& options = {});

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
    // the video (after a seek) whose pictures are not needed for those pushed before; the
    // measured HDR peak starts afresh.
    void Reset();

    // How the frames pushed from now on are tone-mapped (ForDisplay's ToneOptions): by default the
    // peak of PQ frames without plausible metadata is measured, and smoothed over the frames of a
    // scene (a jump of a tenth of PQ's signal is a new scene, taken at once). Costs nothing.
    void SetToneOptions(const ToneOptions& tone);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Ostrind::Av
