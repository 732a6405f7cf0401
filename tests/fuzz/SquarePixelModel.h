// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>

#include <climits>
#include <cstdint>
#include <optional>

namespace Ostrind {
namespace Fuzz {

struct SquareSize {
    std::uint64_t width;
    std::uint64_t height;
};

// The square-pixel size of a width × height frame with pixel aspect ratio num:den, worked out in
// 64 bits, where a 32-bit side times a 32-bit term cannot overflow: the side the ratio stretches
// grows to value × term / other term, rounded up and then up to even; the other side stays.
// Ratios with equal terms or a zero term keep the size. nullopt when the grown side passes
// 2^32 - 1: such a frame has no size the framework can describe, and the library refuses it.
inline std::optional<SquareSize> SquarePixelSize(std::uint32_t width, std::uint32_t height, std::uint32_t num,
                                                 std::uint32_t den)
{
    constexpr std::uint64_t kMax = 0xFFFFFFFFu;
    if (num == 0 || den == 0 || num == den) {
        return SquareSize{width, height};
    }
    const bool wide = num > den;
    const std::uint64_t product = std::uint64_t{wide ? width : height} * (wide ? num : den);
    const std::uint64_t divisor = wide ? den : num;
    std::uint64_t side = product / divisor + (product % divisor != 0 ? 1 : 0);
    side += side % 2;
    if (side > kMax) {
        return std::nullopt;
    }
    return wide ? SquareSize{side, height} : SquareSize{width, side};
}

// Whether Qt makes an image of this size and format over its own packed rows, asked of Qt itself:
// an image over borrowed memory, which construction never reads.
inline bool QtHoldsPacked(std::uint64_t width, std::uint64_t height, QImage::Format format)
{
    if (width > INT_MAX || height > INT_MAX) {
        return false;
    }
    static uchar borrowed[4];
    return !QImage(borrowed, static_cast<int>(width), static_cast<int>(height), format).isNull();
}

// Whether FrameToImage shows such a frame: a square-pixel size that exists and that Qt holds.
inline bool Shown(const std::optional<SquareSize>& size, QImage::Format format)
{
    return size && QtHoldsPacked(size->width, size->height, format);
}

} // namespace Fuzz
} // namespace Ostrind
