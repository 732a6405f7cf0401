// SPDX-License-Identifier: MIT
#pragma once

// The framework's effects as one call per job: a frame in, the frame made of it out. Each call
// makes its effect from the core manager's effect factory (so that a factory the host set with
// CoreManager::SetEffectFactory serves them too), configures it and runs it once, on the calling
// thread, its rows in bands on the framework's worker threads. For effects kept and reconfigured
// across many frames, IEffect and the factory stay what they are.

#include <Ostrind/Conf.h>
#include <Ostrind/Export.h>
#include <Ostrind/PixFmt.h>
#include <Ostrind/Proc/DataVideo.h>
#include <Ostrind/Proc/Settings.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <vector>

namespace Ostrind {
namespace Proc {

// How Convert treats a frame already in one of the formats.
enum class Conversion : std::int32_t {
    // The same frame handed back, no copy.
    PassThrough = 0,
    // A new frame in any case, in the first of the formats that loses nothing.
    Copy = 1,
};

// The frame in one of `formats`, in order of preference, as the pixel-format converter makes it
// (SettingsPixelFormatConverter): the frame itself where it is in one of them and `conversion` is
// PassThrough, else a new frame from the framework's factory with the frame's size, pixel aspect
// ratio and colour space; frame itself is never written. Throws std::invalid_argument for a null
// frame or no formats, and what the converter throws: std::invalid_argument naming the format for
// a frame it cannot read or formats it cannot write, std::bad_alloc when memory runs out. Safe
// from several threads at once, on the same frame too. Costs one pass over the pixels (none where
// the frame passes through).
OSTRIND_API boost::intrusive_ptr<IDataVideo> Convert(const boost::intrusive_ptr<IDataVideo>& frame,
                                                     const std::vector<PixFmt>& formats,
                                                     Conversion conversion = Conversion::PassThrough);

// The resizer's filters (SettingsResizer::ResizeOptions says what each does).
enum class ResizeFilter : std::int32_t {
    Nearest = SettingsResizer::RESIZE_NEAREST,
    Linear = SettingsResizer::RESIZE_LINEAR,
    Bilinear = SettingsResizer::RESIZE_BILINEAR,
    Box = SettingsResizer::RESIZE_BOX,
};

// A new frame of `size`'s width and height and pixel aspect ratio, in the frame's pixel format and
// colour space, resized with `filter` (SettingsResizer's exact custom size): the frame itself where
// it already has that geometry. Throws std::invalid_argument for a null frame, a zero side, and
// what the resizer throws: std::invalid_argument naming a format it cannot scale, std::bad_alloc.
// Safe from several threads at once, on the same frame too. Costs one pass over the pixels.
OSTRIND_API boost::intrusive_ptr<IDataVideo> Resize(const boost::intrusive_ptr<IDataVideo>& frame,
                                                    const Conf::FrameInfo& size, ResizeFilter filter);

} // namespace Proc
} // namespace Ostrind
