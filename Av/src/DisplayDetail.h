// SPDX-License-Identifier: MIT
#pragma once

// What ForDisplay's two roads share: the settled colour of a frame and the road through zimg.

#include <Ostrind/Av/Display.h>
#include <Ostrind/Proc/DataVideo.h>

#include <boost/intrusive_ptr.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace Ostrind {
namespace Av {
namespace Detail {

// How zimg is to bring the frame's light to the screen.
enum class Light {
    // Only the matrix and range decoded: the code values shown as they are, as SDR video is.
    AsCoded,
    // Decoded to linear light (an SDR transfer through sRGB's curve), the primaries mapped into
    // BT.709's, encoded with sRGB's curve.
    Mapped,
    // As Mapped, with HDR tone-mapped (ToneCurve) in linear light before the encoding.
    ToneMapped,
};

class DoviMapping;

// A frame's colour with every tag settled (no unspecified code left), as zimg takes it.
struct ZimgRequest {
    std::int32_t matrix = Conf::Matrix::BT709;
    std::int32_t primaries = Conf::Primaries::BT709;
    // The primaries the chromaticity-derived matrices (12, 13) are derived from: the tagged ones,
    // also where primaries says BT.709 because they are shown as sRGB's.
    std::int32_t matrixPrimaries = Conf::Primaries::BT709;
    // Also SMPTE ST 428's (17), which zimg does not know: zimg then decodes the matrix and range
    // only, and the curve and the primaries are applied to its output.
    std::int32_t transfer = Conf::Transfer::BT709;
    bool fullRange = false;
    Light light = Light::AsCoded;
    // Content peak in cd/m², for ToneMapped.
    double peak = 1000.0;
    // Dolby Vision's RPU applied (ToneMapped only): zimg then gives the base layer's samples at
    // full resolution, as they are, and the mapping makes linear BT.709 light of them.
    std::shared_ptr<const DoviMapping> dovi;
};

// A stream's measured peak, smoothed from frame to frame and started afresh at a scene change.
class PeakSmoother {
public:
    // The peak to show a frame measured at `measured` cd/m² with.
    double Next(double measured);
    void Reset() noexcept { m_pq.reset(); }

private:
    std::optional<double> m_pq;
};

// How ForDisplay finds the peak of HDR content whose metadata gives none it can trust.
struct PeakChoice {
    bool detect = true;
    PeakSmoother* smoother = nullptr; // a stream's, or none for a single frame
};

// ForDisplay with the peak found as `choice` says.
boost::intrusive_ptr<Proc::IDataVideo> ForDisplayWith(const boost::intrusive_ptr<Proc::IDataVideo>& frame,
                                                      const DisplayOptions& options, PeakChoice choice,
                                                      HdrRoad road = HdrRoad::Table);

// zimg refusing to build a conversion for the request: tags it cannot convert together.
struct ZimgRefusal : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// A new bgr0 frame (bgra where the source has alpha) of the frame's size and pixel aspect, tagged
// sRGB (Conf::kSrgb), converted by zimg as the request says, in bands on several threads. Formats
// zimg cannot read as they are (semi-planar, packed, 10 bits in 16 at the top) are first laid out
// planar by the framework's converter. Throws std::invalid_argument naming a format or code it
// cannot take, ZimgRefusal with zimg's reason where zimg cannot convert the tags, std::bad_alloc,
// std::runtime_error with zimg's reason when zimg fails on the pixels. Alpha deeper than 8 bits
// is narrowed to its high 8 bits, as libswscale narrows it, so that 8-bit alpha written deeper
// (1020 of 1023) comes back as it was (255).
boost::intrusive_ptr<Proc::IDataVideo> DisplayThroughZimg(const boost::intrusive_ptr<Proc::IDataVideo>& frame,
                                                          const ZimgRequest& request);

// Linear BT.2020 light into BT.709's, row-major, as zimg maps the primaries.
const std::array<float, 9>& Bt2020ToBt709();

// For a YUV frame, the matrix ForDisplay decodes it with (the override, else its tag; unspecified
// settled by the frame's size, as are the codes it cannot decode); empty for RGB and grey frames.
// tell: what settling a code it cannot decode assumed is told the caller's AssumptionScope, as
// ForDisplay tells it, for a caller that hands the settled matrix on to ForDisplay as an override.
std::optional<std::int32_t> SettledYuvMatrix(const Proc::IDataVideo& frame, std::optional<std::int32_t> matrix,
                                             bool tell = false);

} // namespace Detail
} // namespace Av
} // namespace Ostrind
