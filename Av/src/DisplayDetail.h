// SPDX-License-Identifier: MIT
#pragma once

// What ForDisplay's two roads share: the settled colour of a frame and the road through zimg.

#include <Ostrind/Proc/DataVideo.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <optional>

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

// A frame's colour with every tag settled (no unspecified code left), as zimg takes it.
struct ZimgRequest {
    std::int32_t matrix = Conf::Matrix::BT709;
    std::int32_t primaries = Conf::Primaries::BT709;
    std::int32_t transfer = Conf::Transfer::BT709;
    bool fullRange = false;
    Light light = Light::AsCoded;
    // Content peak in cd/m², for ToneMapped.
    double peak = 1000.0;
};

// A new bgr0 frame (bgra where the source has alpha) of the frame's size and pixel aspect, tagged
// sRGB (Conf::kSrgb), converted by zimg as the request says, in bands on several threads. Formats
// zimg cannot read as they are (semi-planar, packed, 10 bits in 16 at the top) are first laid out
// planar by the framework's converter. Throws std::invalid_argument naming a format or code it
// cannot take, std::runtime_error with zimg's reason when zimg fails.
boost::intrusive_ptr<Proc::IDataVideo> DisplayThroughZimg(const boost::intrusive_ptr<Proc::IDataVideo>& frame,
                                                          const ZimgRequest& request);

// For a YUV frame, the matrix ForDisplay decodes it with (the override, else its tag; unspecified
// settled by the frame's size); empty for RGB and grey frames. Throws as ForDisplay for a matrix
// it cannot show.
std::optional<std::int32_t> SettledYuvMatrix(const Proc::IDataVideo& frame, std::optional<std::int32_t> matrix);

} // namespace Detail
} // namespace Av
} // namespace Ostrind
