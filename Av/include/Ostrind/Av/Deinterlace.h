// SPDX-License-Identifier: MIT
#pragma once

// Interlaced video made progressive for pictures: frames the decoder flagged interlaced (their two
// fields from two moments, which show as combing on anything that moves) are deinterlaced with
// libavfilter's bwdif, one picture per frame, its motion told from the frames before and after.
// bwdif lives in a module of this library (ostrind-av2/bwdif.so in libOstrindAv's folder), loaded
// on the first frame that needs it: a process that deinterlaces nothing never loads libavfilter.

#include <Ostrind/Av/Export.h>
#include <Ostrind/Proc/DataVideo.h>

#include <boost/intrusive_ptr.hpp>

#include <memory>
#include <stdexcept>

namespace Ostrind::Av {

// bwdif's module cannot be loaded: it is not installed beside libOstrindAv, or is of another
// build, or libavfilter is missing. Progressive frames, and pictures that keep their fields
// (PictureOptions::keepFields), need no module.
class OSTRIND_AV_API DeinterlacerUnavailableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fed the frames of one video in order. Holds a filter graph and the frames it has seen; not
// copyable, movable, not for several threads at once. The frames it gives are independent of it.
class OSTRIND_AV_API Deinterlacer {
public:
    Deinterlacer();
    ~Deinterlacer();
    Deinterlacer(Deinterlacer&&) noexcept;
    Deinterlacer& operator=(Deinterlacer&&) noexcept;
    Deinterlacer(const Deinterlacer&) = delete;
    Deinterlacer& operator=(const Deinterlacer&) = delete;

    // `frame` as progressive lines: a new frame (bwdif's, a copy by nature) with frame's colour
    // space and facts when frame is flagged interlaced (FrameFacts::interlaced), otherwise frame
    // itself. `next` is the frame shown after it, null at the end or where it is not known: it and
    // the frame given to the call before (when that call's `next` was this frame) tell motion from
    // stillness, so a caller going through a video passes each frame with the one after it.
    // Throws std::invalid_argument for a format bwdif cannot take, std::bad_alloc for memory,
    // DeinterlacerUnavailableError for an interlaced frame when bwdif's module cannot be loaded
    // (the module is loaded once, on the first such frame, and stays).
    // Costs one bwdif pass over the frame, in slices on the framework's worker threads with the
    // caller's taking part, and a graph built anew after Reset or a change of size or format.
    boost::intrusive_ptr<Proc::IDataVideo> Process(const boost::intrusive_ptr<Proc::IDataVideo>& frame,
                                                   const boost::intrusive_ptr<Proc::IDataVideo>& next);

    // Whether frame's past is known: the call before gave it as `next`.
    bool Follows(const boost::intrusive_ptr<Proc::IDataVideo>& frame) const;

    // Forgets the frames seen (after a seek).
    void Reset();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Whether a frame made by WrapFrame (or derived from one) was flagged interlaced by its decoder.
// Reads its facts; safe from any thread.
OSTRIND_AV_API bool IsInterlaced(const Proc::IDataVideo& frame);

} // namespace Ostrind::Av
