#pragma once

#include <cstdint>
#include <optional>

namespace Ostrind {
namespace Fuzz {

struct SquareSize {
    std::uint64_t width;
    std::uint64_t height;
};

// The square-pixel size of a width × height frame with pixel aspect ratio num:den, worked out in
// 64 bits: the side the ratio stretches grows to value × term / other term, rounded up and then
// up to even; the other side stays. Ratios with equal terms or a zero term keep the size.
// nullopt where the rule leaves 32 bits (a product or the result past 2^32 - 1), which the
// library does not provide for.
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
    std::uint64_t side = (product + divisor - 1) / divisor;
    side += side % 2;
    if (product > kMax || side > kMax) {
        return std::nullopt;
    }
    return wide ? SquareSize{side, height} : SquareSize{width, side};
}

} // namespace Fuzz
} // namespace Ostrind
