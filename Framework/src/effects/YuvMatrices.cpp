#include "YuvMatrices.h"

#include <libyuv/convert_argb.h>
#include <libyuv/row.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

namespace Ostrind {
namespace Proc {
namespace Effects {

namespace {

const libyuv::YuvConstants& LibyuvConstants(Matrix matrix, bool fullRange, bool swapUv) noexcept
{
    switch (matrix) {
    case Matrix::Bt709:
        return fullRange ? (swapUv ? libyuv::kYvuF709Constants : libyuv::kYuvF709Constants)
                         : (swapUv ? libyuv::kYvuH709Constants : libyuv::kYuvH709Constants);
    case Matrix::Bt2020:
        return fullRange ? (swapUv ? libyuv::kYvuV2020Constants : libyuv::kYuvV2020Constants)
                         : (swapUv ? libyuv::kYvu2020Constants : libyuv::kYuv2020Constants);
    case Matrix::Bt601:
        break;
    }
    return fullRange ? (swapUv ? libyuv::kYvuJPEGConstants : libyuv::kYuvJPEGConstants)
                     : (swapUv ? libyuv::kYvuI601Constants : libyuv::kYuvI601Constants);
}

// The exact decode, rounded to 8 bits: B, G, R.
std::array<int, 3> ExactBgr(int y, int u, int v, LumaWeights weights, bool fullRange) noexcept
{
    const double luma = fullRange ? y / 255.0 : (y - 16) / 219.0;
    const double cb = (u - 128) / (fullRange ? 255.0 : 224.0);
    const double cr = (v - 128) / (fullRange ? 255.0 : 224.0);
    const double r = luma + 2 * (1 - weights.kr) * cr;
    const double b = luma + 2 * (1 - weights.kb) * cb;
    const double g = (luma - weights.kr * r - weights.kb * b) / (1 - weights.kr - weights.kb);
    auto level = [](double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
    return {level(b), level(g), level(r)};
}

// libyuv weighs chroma in fixed point with 6 fraction bits, one byte per weight.
constexpr double kWeightScale = 64.0;

// The x86 layout of libyuv's constants: per output channel, (U weight, V weight) byte pairs.
template <class T, class = void>
struct HasChannelPairs : std::false_type {
};
template <class T>
struct HasChannelPairs<T, std::void_t<decltype(std::declval<T&>().kUVToB)>> : std::true_type {
};

// Writes the U-to-blue weight into a set of that layout; false for another layout. In a "Yvu"
// set the weight sits in the red pairs, against the second chroma plane.
template <class Constants>
bool SetBlueWeight(Constants& constants, bool swapUv, std::uint8_t weight) noexcept
{
    if constexpr (HasChannelPairs<Constants>::value) {
        std::uint8_t* pairs = swapUv ? constants.kUVToR : constants.kUVToB;
        for (std::size_t i = swapUv ? 1 : 0; i < sizeof(constants.kUVToB); i += 2) {
            pairs[i] = weight;
        }
        return true;
    } else {
        return false;
    }
}

// Whether the set decodes a spread of codes over the whole legal cube within 2 levels, through
// a row wide enough for libyuv's widest SIMD step and a remainder.
bool DecodesExactly(const libyuv::YuvConstants& constants, LumaWeights weights, bool fullRange, bool swapUv) noexcept
{
    const std::array<int, 4> lumaCodes =
        fullRange ? std::array<int, 4>{0, 85, 170, 255} : std::array<int, 4>{16, 89, 162, 235};
    const std::array<int, 4> chromaCodes =
        fullRange ? std::array<int, 4>{0, 85, 170, 255} : std::array<int, 4>{16, 91, 165, 240};
    constexpr int kWidth = 64 + 11;
    std::array<std::uint8_t, kWidth> y{};
    std::array<std::uint8_t, kWidth> u{};
    std::array<std::uint8_t, kWidth> v{};
    for (std::size_t i = 0; i < kWidth; ++i) {
        y[i] = static_cast<std::uint8_t>(lumaCodes[i % 4]);
        u[i] = static_cast<std::uint8_t>(chromaCodes[(i / 4) % 4]);
        v[i] = static_cast<std::uint8_t>(chromaCodes[(i / 16) % 4]);
    }
    std::array<std::uint8_t, 4 * kWidth> out{};
    const std::uint8_t* first = swapUv ? v.data() : u.data();
    const std::uint8_t* second = swapUv ? u.data() : v.data();
    if (libyuv::I444ToARGBMatrix(y.data(), kWidth, first, kWidth, second, kWidth, out.data(), 4 * kWidth, &constants,
                                 kWidth, 1) != 0) {
        return false;
    }
    for (std::size_t i = 0; i < kWidth; ++i) {
        const std::array<int, 3> expected = ExactBgr(y[i], u[i], v[i], weights, fullRange);
        for (std::size_t c = 0; c < 3; ++c) {
            // A "Yvu" set writes R, G, B.
            const int actual = out[4 * i + (swapUv ? 2 - c : c)];
            if (std::abs(actual - expected[c]) > 2) {
                return false;
            }
        }
    }
    return true;
}

enum class Choice { Corrected, Libyuv, None };

struct Entry {
    alignas(64) libyuv::YuvConstants corrected;
    Choice choice = Choice::None;
};

constexpr std::size_t kMatrixCount = 3;

std::size_t IndexOf(Matrix matrix, bool fullRange, bool swapUv) noexcept
{
    return static_cast<std::size_t>(matrix) * 4 + (fullRange ? 2 : 0) + (swapUv ? 1 : 0);
}

using Table = std::array<Entry, kMatrixCount * 4>;

// libyuv's limited-range sets hold the U-to-blue weight at 2.0 (128 in fixed point), below the
// 2.018, 2.112 and 2.142 that BT.601, BT.709 and BT.2020 need: blue comes out up to 3, 13 and
// 16 levels low. The exact weights fit the byte, so a copy of libyuv's set with the weight
// corrected decodes within a level on every SIMD and C row; each copy is checked before use, and
// where neither it nor libyuv's own set decodes exactly (another layout, another libyuv), there
// is none.
Table BuildTable() noexcept
{
    Table table{};
    for (const Matrix matrix : {Matrix::Bt601, Matrix::Bt709, Matrix::Bt2020}) {
        const LumaWeights weights = WeightsOf(matrix);
        for (const bool fullRange : {false, true}) {
            for (const bool swapUv : {false, true}) {
                Entry& entry = table[IndexOf(matrix, fullRange, swapUv)];
                const libyuv::YuvConstants& stock = LibyuvConstants(matrix, fullRange, swapUv);
                std::memcpy(&entry.corrected, &stock, sizeof(entry.corrected));
                const double weight = 2 * (1 - weights.kb) * (fullRange ? 1.0 : 255.0 / 224.0) * kWeightScale;
                const bool corrected =
                    SetBlueWeight(entry.corrected, swapUv, static_cast<std::uint8_t>(std::lround(weight)));
                if (corrected && DecodesExactly(entry.corrected, weights, fullRange, swapUv)) {
                    entry.choice = Choice::Corrected;
                } else if (DecodesExactly(stock, weights, fullRange, swapUv)) {
                    entry.choice = Choice::Libyuv;
                }
            }
        }
    }
    return table;
}

const Table& Constants() noexcept
{
    // Built once, on first use; thread-safe as a function-local static.
    static const Table table = BuildTable();
    return table;
}

} // namespace

LumaWeights WeightsOf(Matrix matrix) noexcept
{
    switch (matrix) {
    case Matrix::Bt709:
        return {0.2126, 0.0722};
    case Matrix::Bt2020:
        return {0.2627, 0.0593};
    case Matrix::Bt601:
        break;
    }
    return {0.299, 0.114};
}

const libyuv::YuvConstants* ExactYuvConstants(Matrix matrix, bool fullRange, bool swapUv) noexcept
{
    const Entry& entry = Constants()[IndexOf(matrix, fullRange, swapUv)];
    switch (entry.choice) {
    case Choice::Corrected:
        return &entry.corrected;
    case Choice::Libyuv:
        return &LibyuvConstants(matrix, fullRange, swapUv);
    case Choice::None:
        break;
    }
    return nullptr;
}

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
