// SPDX-License-Identifier: MIT
#pragma once

// Rotated and mirrored video (portrait phone video carries a display matrix) turned upright.

#include <Ostrind/Av/Export.h>
#include <Ostrind/Proc/DataVideo.h>

#include <boost/intrusive_ptr.hpp>

#include <array>
#include <cstdint>
#include <string>

namespace Ostrind {
namespace Av {

// How to turn a decoded frame to show it upright: mirror it left-right first when flip, then
// rotate it clockwise by `clockwise` degrees (0, 90, 180 or 270).
struct Orientation {
    int clockwise = 0;
    bool flip = false;
};

inline bool operator==(const Orientation& a, const Orientation& b)
{
    return a.clockwise == b.clockwise && a.flip == b.flip;
}
inline bool operator!=(const Orientation& a, const Orientation& b)
{
    return !(a == b);
}

// From a display matrix (frame or stream side data, in FFmpeg's layout), strictly: throws
// std::invalid_argument naming the angle for a rotation that is not a multiple of 90° (within
// 0.01°), and for a matrix that is no rotation at all. A matrix that also scales the picture
// evenly turns as its rotation does. For callers that refuse what they cannot turn exactly; the
// video layer itself shows the nearest (NearestOrientation). Arithmetic only; safe from any thread.
OSTRIND_AV_API Orientation OrientationFromDisplayMatrix(const std::array<std::int32_t, 9>& matrix);

// The orientation nearest to a display matrix, and what taking it assumed.
struct NearestOrientation {
    Orientation orientation;
    // Empty where the matrix is that orientation (to within 0.01°, scaled evenly or not at all);
    // otherwise one line for a person, without the input's name: "rotated by 1° clockwise: shown
    // turned by the nearest right angle, 0°".
    std::string assumed;
};

// What players show of any display matrix: the nearest right-angle turn of its rotation, with
// the mirror where the matrix has one (a negative determinant). A matrix that shears or stretches
// the picture is taken by the rotation nearest to it; one that maps the picture onto a line or a
// point (all zeros) as upright. Never throws; arithmetic only; safe from any thread.
OSTRIND_AV_API NearestOrientation NearestOrientationFromDisplayMatrix(const std::array<std::int32_t, 9>& matrix);

// A new frame (a copy by nature) turned by libyuv, in the same pixel format, for the formats
// libyuv turns (at least the I420 and NV12 families and 32-bit RGB); the frame itself when the
// orientation is the identity. The new frame comes from the framework's frame factory, with the
// source's colour space and the pixel aspect ratio turned with it, and keeps the source's frame
// facts without the display matrix, which it has applied. Throws std::invalid_argument naming the
// format for a format it cannot turn, and for an orientation that is none of the eight.
// Costs one copy of the pixels, on the caller's thread. Reads frame only: safe from several
// threads at once, on the same frame too. Show a decoded frame with ForDisplay first and turn the
// result (ToPicture does both): an untagged frame's colours are settled from its coded size.
OSTRIND_AV_API boost::intrusive_ptr<Proc::IDataVideo>
ApplyOrientation(const boost::intrusive_ptr<Proc::IDataVideo>& frame, Orientation orientation);

} // namespace Av
} // namespace Ostrind
