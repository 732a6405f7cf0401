// SPDX-License-Identifier: MIT
#pragma once

#include <Ostrind/Effect.h>

#include <boost/intrusive_ptr.hpp>

namespace Ostrind {
namespace Proc {
namespace Effects {

// The built-in effects, unconfigured: SetSettings must come before Process (std::logic_error
// otherwise). The caller owns the returned effect; the effect refers to its settings, which the
// caller keeps alive. Once configured, Process may run on any number of threads at once.

// Converts a frame into the preferred format of its SettingsPixelFormatConverter: with pass-through,
// a frame already in a listed format stays; otherwise a new frame from the frame factory, with the
// same geometry and colour space, in the first listed format with alpha (alpha sources), the first
// grey one (grey sources) or the first one. YUV decodes with the colour space's matrix (H.273 1
// BT.709, 9 BT.2020, else BT.601), limited range except the J formats. libyuv does the common
// layouts, libswscale every other format it reads; Process throws std::invalid_argument naming a
// format neither handles, before any frame is made. Throws what the frame factory throws.
boost::intrusive_ptr<IEffect> CreatePixelFormatConverter();

// Resizes a frame as its SettingsResizer says: Original leaves it; Half, Quarter and Double scale
// both sides (rounded, at least 1) and keep the ratio; Custom makes the target's size (Exact) or
// the largest size inside / smallest covering it that keeps the displayed shape (FitWithin, Fill),
// with square pixels. A frame already of that geometry stays; one that only changes ratio is
// copied. Same format and colour space. Filters as resizeOption says (nearest, linear, bilinear,
// box). Throws std::invalid_argument for an empty target, an unknown mode or filter, a size beyond
// 32 bits, or a format neither libyuv nor libswscale scales.
boost::intrusive_ptr<IEffect> CreateResizer();

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
