// SPDX-License-Identifier: MIT
#pragma once

// One frame of a video as the layer hands it on: the reader gives them, PictureStream and the
// stills take and give them.

#include <Ostrind/Av/Rotation.h>
#include <Ostrind/Proc/DataVideo.h>

#include <boost/intrusive_ptr.hpp>

namespace Ostrind::Av {

// One decoded frame.
struct DecodedFrame {
    // The decoder's buffers as a framework frame (WrapFrame): tags as the stream has them, the
    // container's aspect ratio, facts in GetFrameFacts (the stream's HDR metadata where the frame
    // carries none of its own). Owns a reference to the buffers; outlives the reader.
    boost::intrusive_ptr<Proc::IDataVideo> frame;
    // When the frame is shown, in seconds from the stream's first frame.
    double time = 0;
    // How long the frame is shown, in seconds (its packet's duration); 0 where the stream does
    // not say.
    double duration = 0;
    // The decoder's flag: the frame is decoded from its own packet alone (an intra frame where
    // decoding can start, as KeyFrameAt gives).
    bool keyFrame = false;
    // How to turn this frame upright: its own display matrix where it has one, else the stream's
    // (which the frame then carries in GetFrameFacts too).
    Orientation orientation;
};

} // namespace Ostrind::Av
