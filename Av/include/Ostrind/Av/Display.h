// SPDX-License-Identifier: MIT
#pragma once

// Video frames as an sRGB screen should show them, whatever their colour tags.

#include <Ostrind/Av/Export.h>
#include <Ostrind/Proc/DataVideo.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <optional>

namespace Ostrind {
namespace Av {

struct DisplayOptions {
    // H.273 codes that override the frame's own tags (and what untagged video is taken as).
    std::optional<std::int32_t> matrix;
    std::optional<std::int32_t> primaries;
    std::optional<std::int32_t> transfer;
    std::optional<bool> fullRange;
    // Peak of HDR content in cd/m² for tone mapping; otherwise the frame's metadata, else 1000.
    std::optional<double> hdrPeak;
};

// A frame tagged sRGB (1, 13, 1) that MediaUtil's ImageUtils shows, whose colours are what the
// source's tags mean on an sRGB screen. Throws std::invalid_argument naming the tag for what it
// cannot show.
OSTRIND_AV_API boost::intrusive_ptr<Proc::IDataVideo> ForDisplay(const boost::intrusive_ptr<Proc::IDataVideo>& frame,
                                                                 const DisplayOptions& options = {});

} // namespace Av
} // namespace Ostrind
