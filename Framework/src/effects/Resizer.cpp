// SPDX-License-Identifier: MIT
#include "EffectSupport.h"
#include "Effects.h"
#include "WorkerPool.h"

#include <Ostrind/RefCountable.h>

#include <libyuv/planar_functions.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#include <libyuv/scale_rgb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace Ostrind {
namespace Proc {
namespace Effects {

namespace {

constexpr const char* kEffectName = "Resizer";

using SizeModes = SettingsResizer::SizeModes;
using CustomModes = SettingsResizer::CustomModes;

std::string SizeText(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

std::uint32_t CheckedSide(std::uint64_t side, std::uint64_t width, std::uint64_t height)
{
    if (side > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument(std::string(kEffectName) + ": the size " + SizeText(width, height) +
                                    " does not fit in 32 bits");
    }
    return static_cast<std::uint32_t>(side);
}

// A side divided by `divisor`, rounded to the nearest whole pixel, never below 1.
std::uint32_t Shrunk(std::uint32_t side, std::uint32_t divisor)
{
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>((std::uint64_t{side} + divisor / 2) / divisor));
}

// The displayed width of the frame in square pixels over its height, as the two terms of a
// fraction: width × n : height × d. A ratio with a zero term counts as 1:1.
struct DisplayShape {
    double across;
    double down;
};

DisplayShape ShapeOf(const Conf::FrameInfo& info)
{
    const bool square = info.aspectNum == 0 || info.aspectDen == 0;
    const double num = square ? 1.0 : info.aspectNum;
    const double den = square ? 1.0 : info.aspectDen;
    return {static_cast<double>(info.width) * num, static_cast<double>(info.height) * den};
}

// The largest (fill: smallest) square-pixel size inside (covering) the target with the frame's
// displayed shape; one side equals the target's.
Conf::FrameInfo FitShape(const Conf::FrameInfo& info, const Conf::FrameInfo& target, bool fill)
{
    const DisplayShape shape = ShapeOf(info);
    // Compare target.width / target.height with across / down without dividing.
    const double targetWide = static_cast<double>(target.width) * shape.down;
    const double frameWide = static_cast<double>(target.height) * shape.across;
    const bool widthBinds = fill ? targetWide >= frameWide : targetWide <= frameWide;
    double width = target.width;
    double height = target.height;
    if (widthBinds) {
        height = std::max(1.0, std::round(static_cast<double>(target.width) * shape.down / shape.across));
    } else {
        width = std::max(1.0, std::round(static_cast<double>(target.height) * shape.across / shape.down));
    }
    const double limit = std::numeric_limits<std::uint32_t>::max();
    if (width > limit || height > limit) {
        throw std::invalid_argument(std::string(kEffectName) + ": the size fitted to " +
                                    SizeText(target.width, target.height) + " does not fit in 32 bits");
    }
    return Conf::FrameInfo(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1, 1);
}

// The geometry the settings ask for, given the frame's. Throws std::invalid_argument for a zero
// target, an unknown mode, or a size beyond 32 bits.
Conf::FrameInfo TargetOf(const SettingsResizer& settings, const Conf::FrameInfo& info)
{
    switch (settings.GetSizeMode()) {
    case SizeModes::Original:
        return info;
    case SizeModes::Half:
        return Conf::FrameInfo(Shrunk(info.width, 2), Shrunk(info.height, 2), info.aspectNum, info.aspectDen);
    case SizeModes::Quarter:
        return Conf::FrameInfo(Shrunk(info.width, 4), Shrunk(info.height, 4), info.aspectNum, info.aspectDen);
    case SizeModes::Double: {
        const std::uint64_t width = std::uint64_t{info.width} * 2;
        const std::uint64_t height = std::uint64_t{info.height} * 2;
        return Conf::FrameInfo(CheckedSide(width, width, height), CheckedSide(height, width, height), info.aspectNum,
                               info.aspectDen);
    }
    case SizeModes::Custom:
        break;
    default:
        throw std::invalid_argument(std::string(kEffectName) + ": unknown size mode " +
                                    std::to_string(static_cast<std::int32_t>(settings.GetSizeMode())));
    }
    const Conf::FrameInfo& target = settings.GetTarget();
    if (target.width == 0 || target.height == 0) {
        throw std::invalid_argument(std::string(kEffectName) + ": the target size " +
                                    SizeText(target.width, target.height) + " is empty");
    }
    switch (settings.GetCustomMode()) {
    case CustomModes::Exact:
        return Conf::FrameInfo(target.width, target.height, 1, 1);
    case CustomModes::FitWithin:
        return FitShape(info, target, false);
    case CustomModes::Fill:
        return FitShape(info, target, true);
    }
    throw std::invalid_argument(std::string(kEffectName) + ": unknown custom mode " +
                                std::to_string(static_cast<std::int32_t>(settings.GetCustomMode())));
}

libyuv::FilterMode LibyuvFilterOf(std::int32_t option)
{
    switch (option) {
    case SettingsResizer::RESIZE_NEAREST:
        return libyuv::kFilterNone;
    case SettingsResizer::RESIZE_LINEAR:
        return libyuv::kFilterLinear;
    case SettingsResizer::RESIZE_BILINEAR:
        return libyuv::kFilterBilinear;
    case SettingsResizer::RESIZE_BOX:
        return libyuv::kFilterBox;
    default:
        throw std::invalid_argument(std::string(kEffectName) + ": unknown resize option " + std::to_string(option));
    }
}

int SwsFlagsOf(std::int32_t option)
{
    switch (option) {
    case SettingsResizer::RESIZE_NEAREST:
        return SWS_POINT;
    case SettingsResizer::RESIZE_LINEAR:
        return SWS_FAST_BILINEAR;
    case SettingsResizer::RESIZE_BILINEAR:
        return SWS_BILINEAR;
    case SettingsResizer::RESIZE_BOX:
        return SWS_AREA;
    default:
        throw std::invalid_argument(std::string(kEffectName) + ": unknown resize option " + std::to_string(option));
    }
}

// The scaler libyuv has for a format: every packed 4-byte 8-bit layout, 3-byte RGB, grey.
// ArgbFiller: 4 bytes whose byte 3 is filler, which only needs to be 255 afterwards.
enum class LibyuvScaler { None, Argb, ArgbFiller, Rgb, Plane };

LibyuvScaler LibyuvScalerOf(PixFmt format) noexcept
{
    switch (format) {
    case PIX_FMT_BGR0:
    case PIX_FMT_RGB0:
        return LibyuvScaler::ArgbFiller;
    case PIX_FMT_BGRA:
    case PIX_FMT_RGBA:
    case PIX_FMT_ARGB:
    case PIX_FMT_ABGR:
    case PIX_FMT_0RGB:
    case PIX_FMT_0BGR:
        return LibyuvScaler::Argb;
    case PIX_FMT_RGB24:
    case PIX_FMT_BGR24:
        return LibyuvScaler::Rgb;
    case PIX_FMT_GRAY8:
        return LibyuvScaler::Plane;
    default:
        return LibyuvScaler::None;
    }
}

// Scales 3- or 4-byte pixels one channel at a time. libyuv's ARGBScale and RGBScale filter
// across with weights that sum to 127/128 (a uniform 255 comes out 253, 191 as 189: pictures
// darken, opaque alpha and Qt's 255 filler do not stay so); ScalePlane's filters are exact.
// fillerAtByte3: of 4 bytes, scale the first three and write 255 into the fourth.
void ScaleByChannel(const std::uint8_t* src, int srcStride, int srcWidth, int srcHeight, std::uint8_t* dst,
                    int dstStride, int dstWidth, int dstHeight, int bytes, bool fillerAtByte3,
                    libyuv::FilterMode filter)
{
    const int channels = fillerAtByte3 ? 3 : bytes;
    const std::size_t srcPlane = static_cast<std::size_t>(srcWidth) * static_cast<std::size_t>(srcHeight);
    const std::size_t dstPlane = static_cast<std::size_t>(dstWidth) * static_cast<std::size_t>(dstHeight);
    const auto channelCount = static_cast<std::size_t>(channels);
    const std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[channelCount * (srcPlane + dstPlane)]);
    std::uint8_t* srcPlanes[4] = {};
    std::uint8_t* dstPlanes[4] = {};
    for (std::size_t c = 0; c < channelCount; ++c) {
        srcPlanes[c] = scratch.get() + c * srcPlane;
        dstPlanes[c] = scratch.get() + channelCount * srcPlane + c * dstPlane;
    }
    // Split and merge are each other's inverse, so the byte order of the pixel does not matter.
    if (bytes == 4) {
        // A null fourth plane: split drops the filler, merge writes 255 there.
        libyuv::SplitARGBPlane(src, srcStride, srcPlanes[0], srcWidth, srcPlanes[1], srcWidth, srcPlanes[2], srcWidth,
                               srcPlanes[3], srcWidth, srcWidth, srcHeight);
    } else {
        libyuv::SplitRGBPlane(src, srcStride, srcPlanes[0], srcWidth, srcPlanes[1], srcWidth, srcPlanes[2], srcWidth,
                              srcWidth, srcHeight);
    }
    for (std::size_t c = 0; c < channelCount; ++c) {
        libyuv::ScalePlane(srcPlanes[c], srcWidth, srcWidth, srcHeight, dstPlanes[c], dstWidth, dstWidth, dstHeight,
                           filter);
    }
    if (bytes == 4) {
        libyuv::MergeARGBPlane(dstPlanes[0], dstWidth, dstPlanes[1], dstWidth, dstPlanes[2], dstWidth, dstPlanes[3],
                               dstWidth, dst, dstStride, dstWidth, dstHeight);
    } else {
        libyuv::MergeRGBPlane(dstPlanes[0], dstWidth, dstPlanes[1], dstWidth, dstPlanes[2], dstWidth, dst, dstStride,
                              dstWidth, dstHeight);
    }
}

// Bilinear filtering of 8-bit pixels of 1, 3 or 4 channels, exact where libyuv's packed scalers
// are not: each axis weighs its two neighbours in 1/2048 with weights that sum to exactly 2048, so
// a flat colour, opaque alpha included, stays the same value, and any value is within 1 level of
// bilinear filtering in real numbers. Pixel centres map onto each other (the source position of
// destination x is (x + 0.5) × source / destination − 0.5, clamped to the picture). Rows are
// independent of each other: RunInBands splits the destination's rows among the workers, and the
// bytes are the same whatever the split.
constexpr int kWeightBits = 11;
constexpr int kWeightOne = 1 << kWeightBits;

// One destination position: the byte offsets (or row numbers) of its two source neighbours and the
// weight of the second, in 1/kWeightOne.
struct Tap {
    int first;
    int second;
    int weight;
};

std::vector<Tap> Taps(int srcSize, int dstSize, int step)
{
    std::vector<Tap> taps(static_cast<std::size_t>(dstSize));
    const double scale = static_cast<double>(srcSize) / dstSize;
    for (int d = 0; d < dstSize; ++d) {
        const double position = std::max(0.0, (d + 0.5) * scale - 0.5);
        int index = static_cast<int>(position);
        int weight = static_cast<int>(std::lround((position - index) * kWeightOne));
        if (index >= srcSize - 1) {
            index = srcSize - 1;
            weight = 0;
        } else if (weight == kWeightOne) {
            ++index;
            weight = 0;
        }
        const int next = weight == 0 ? index : index + 1;
        taps[static_cast<std::size_t>(d)] = {index * step, next * step, weight};
    }
    return taps;
}

// A source row filtered across: values in 1/128 of a level (2048ths shifted right by 4, so that
// they fit 16 bits and both passes run as 16 × 16-bit multiplies).
constexpr int kAcrossShift = 4;

// The weights of every destination value (one per channel of a pixel): the first neighbour's and
// the second's, side by side with the bytes they weigh.
struct AcrossPlan {
    std::vector<Tap> taps;
    std::vector<std::int16_t> firstWeight;
    std::vector<std::int16_t> secondWeight;
    // 4-byte pixels: per tap the two weights four times over, interleaved (w0, w1, w0, w1, ...),
    // and how many leading taps may read 8 bytes (the pixel and the next) inside the row.
    std::vector<std::int16_t> pairWeights;
    std::size_t wideTaps = 0;
};

AcrossPlan PlanAcross(int srcWidth, int dstWidth, int channels)
{
    AcrossPlan plan{Taps(srcWidth, dstWidth, channels), {}, {}, {}, 0};
    const std::size_t values = static_cast<std::size_t>(dstWidth) * static_cast<std::size_t>(channels);
    plan.firstWeight.resize(values);
    plan.secondWeight.resize(values);
    for (std::size_t i = 0; i < values; ++i) {
        const int weight = plan.taps[i / static_cast<std::size_t>(channels)].weight;
        plan.firstWeight[i] = static_cast<std::int16_t>(kWeightOne - weight);
        plan.secondWeight[i] = static_cast<std::int16_t>(weight);
    }
    if (channels == 4) {
        for (const Tap& tap : plan.taps) {
            for (int c = 0; c < 4; ++c) {
                plan.pairWeights.push_back(static_cast<std::int16_t>(kWeightOne - tap.weight));
                plan.pairWeights.push_back(static_cast<std::int16_t>(tap.weight));
            }
            // Taps only move right, so the first that would read past the row ends the run.
            if (tap.first + 8 <= 4 * srcWidth && plan.wideTaps == static_cast<std::size_t>(&tap - plan.taps.data())) {
                ++plan.wideTaps;
            }
        }
    }
    return plan;
}

// 255 filtered across, which the pass down turns into 255 again: what the filler byte gets.
constexpr std::int16_t kOpaqueAcross = 255 * (kWeightOne >> kAcrossShift);

// Filters one source row across into `out`; with FillerAtByte3, byte 3 of each pixel comes out as
// 255 whatever the source holds there. The neighbours are gathered first, so that the arithmetic
// runs over plain arrays, which the compiler vectorises.
template <int Channels, bool FillerAtByte3>
void FilterAcross(const std::uint8_t* src, const AcrossPlan& plan, std::uint8_t* __restrict first,
                  std::uint8_t* __restrict second, std::int16_t* __restrict out) noexcept
{
    std::uint8_t* a = first;
    std::uint8_t* b = second;
    for (const Tap& tap : plan.taps) {
        std::memcpy(a, src + tap.first, Channels);
        std::memcpy(b, src + tap.second, Channels);
        a += Channels;
        b += Channels;
    }
    const std::size_t values = plan.firstWeight.size();
    const std::int16_t* __restrict w0 = plan.firstWeight.data();
    const std::int16_t* __restrict w1 = plan.secondWeight.data();
    for (std::size_t i = 0; i < values; ++i) {
        const std::int32_t sum = std::int32_t{first[i]} * w0[i] + std::int32_t{second[i]} * w1[i];
        out[i] = static_cast<std::int16_t>(sum >> kAcrossShift);
    }
    if (FillerAtByte3) {
        for (std::size_t i = 3; i < values; i += 4) {
            out[i] = kOpaqueAcross;
        }
    }
}

#if defined(__SSE2__)
// 4-byte pixels with SSE2, which every x86-64 has: the same sums as above, two pixels at a time.
#if defined(__x86_64__)
bool HasAvx2() noexcept
{
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}

// Taps x and x + 1 of FilterAcross4, one per lane.
__attribute__((target("avx2"))) inline __m256i FilterTwoAvx2(const std::uint8_t* src, const Tap* taps,
                                                             const std::int16_t* weights, std::size_t x) noexcept
{
    __m256i pixels = _mm256_set_m128i(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + taps[x + 1].first)),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + taps[x].first)));
    pixels = _mm256_unpacklo_epi8(_mm256_unpacklo_epi8(pixels, _mm256_srli_si256(pixels, 4)), _mm256_setzero_si256());
    const __m256i weight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 8 * x));
    return _mm256_srai_epi32(_mm256_madd_epi16(pixels, weight), kAcrossShift);
}

// FilterAcross4's SSE2 steps below, four pixels at a time in two lanes; the same integer
// arithmetic, so the same values. Returns the taps done.
template <bool FillerAtByte3>
__attribute__((target("avx2"))) std::size_t FilterAcross4Avx2(const std::uint8_t* src, const AcrossPlan& plan,
                                                              std::int16_t* __restrict out) noexcept
{
    const Tap* const taps = plan.taps.data();
    const std::int16_t* const weights = plan.pairWeights.data();
    const __m256i keep = _mm256_set_epi16(0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1);
    const __m256i opaque = _mm256_set_epi16(kOpaqueAcross, 0, 0, 0, kOpaqueAcross, 0, 0, 0, kOpaqueAcross, 0, 0, 0,
                                            kOpaqueAcross, 0, 0, 0);
    std::size_t x = 0;
    for (; x + 4 <= plan.wideTaps; x += 4) {
        // Packing works within lanes: taps x, x + 2 | x + 1, x + 3, put back in order.
        __m256i sums = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(FilterTwoAvx2(src, taps, weights, x), FilterTwoAvx2(src, taps, weights, x + 2)), 0xd8);
        if (FillerAtByte3) {
            sums = _mm256_or_si256(_mm256_and_si256(sums, keep), opaque);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), sums);
    }
    return x;
}
#endif

// A pixel and its right neighbour are one 8-byte load; where the weight is 0 the neighbour read
// may be the one after the tap's own, which it multiplies by 0.
template <bool FillerAtByte3>
void FilterAcross4(const std::uint8_t* src, const AcrossPlan& plan, std::int16_t* __restrict out) noexcept
{
    const Tap* const taps = plan.taps.data();
    const std::int16_t* const weights = plan.pairWeights.data();
    const __m128i zero = _mm_setzero_si128();
    // Lanes 3 and 7 (byte 3 of both pixels) set to kOpaqueAcross, the others kept.
    const __m128i keep = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i opaque = _mm_set_epi16(kOpaqueAcross, 0, 0, 0, kOpaqueAcross, 0, 0, 0);
    auto filter = [&](std::size_t x) {
        __m128i pixels = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + taps[x].first));
        // a0 b0 a1 b1 a2 b2 a3 b3 as 16-bit values, against w0 w1 w0 w1 ...
        pixels = _mm_unpacklo_epi8(_mm_unpacklo_epi8(pixels, _mm_srli_si128(pixels, 4)), zero);
        const __m128i weight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * x));
        return _mm_srai_epi32(_mm_madd_epi16(pixels, weight), kAcrossShift);
    };
    std::size_t x = 0;
#if defined(__x86_64__)
    if (HasAvx2()) {
        x = FilterAcross4Avx2<FillerAtByte3>(src, plan, out);
    }
#endif
    for (; x + 2 <= plan.wideTaps; x += 2) {
        __m128i sums = _mm_packs_epi32(filter(x), filter(x + 1));
        if (FillerAtByte3) {
            sums = _mm_or_si128(_mm_and_si128(sums, keep), opaque);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), sums);
    }
    for (; x < plan.taps.size(); ++x) {
        const std::uint8_t* a = src + taps[x].first;
        const std::uint8_t* b = src + taps[x].second;
        const std::int32_t w1 = taps[x].weight;
        const std::int32_t w0 = kWeightOne - w1;
        for (std::size_t c = 0; c < 4; ++c) {
            out[4 * x + c] = static_cast<std::int16_t>((a[c] * w0 + b[c] * w1) >> kAcrossShift);
        }
        if (FillerAtByte3) {
            out[4 * x + 3] = kOpaqueAcross;
        }
    }
}

template <>
void FilterAcross<4, false>(const std::uint8_t* src, const AcrossPlan& plan, std::uint8_t* /*first*/,
                            std::uint8_t* /*second*/, std::int16_t* __restrict out) noexcept
{
    FilterAcross4<false>(src, plan, out);
}

template <>
void FilterAcross<4, true>(const std::uint8_t* src, const AcrossPlan& plan, std::uint8_t* /*first*/,
                           std::uint8_t* /*second*/, std::int16_t* __restrict out) noexcept
{
    FilterAcross4<true>(src, plan, out);
}
#endif

// The pass down for one row: (v + 64) >> 7 where the row is a source row (weight 0), else
// (top × w0 + bottom × w1 + 2^17) >> 18. Values filtered across lie in [0, 255 × 128], so every
// result is a level and packing with saturation changes none; 16 values a step with SSE2, which
// the compiler leaves scalar here.
constexpr int kDownShift = 2 * kWeightBits - kAcrossShift;
constexpr std::int32_t kDownRound = std::int32_t{1} << (kDownShift - 1);

void DownCopy(const std::int16_t* __restrict top, std::size_t values, std::uint8_t* __restrict out) noexcept
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i round = _mm_set1_epi16(static_cast<std::int16_t>(kDownRound >> kWeightBits));
    for (; i + 16 <= values; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(a, round), kDownShift - kWeightBits),
                                          _mm_srai_epi16(_mm_add_epi16(b, round), kDownShift - kWeightBits)));
    }
#endif
    for (; i < values; ++i) {
        out[i] = static_cast<std::uint8_t>((top[i] + (kDownRound >> kWeightBits)) >> (kDownShift - kWeightBits));
    }
}

void DownBlend(const std::int16_t* __restrict top, const std::int16_t* __restrict bottom, std::int32_t w1,
               std::size_t values, std::uint8_t* __restrict out) noexcept
{
    const std::int32_t w0 = kWeightOne - w1;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i weights = _mm_set1_epi32(
        static_cast<std::int32_t>(static_cast<std::uint32_t>(w1) << 16 | static_cast<std::uint32_t>(w0)));
    const __m128i round = _mm_set1_epi32(kDownRound);
    // Top and bottom interleaved, so that one multiply-add gives top × w0 + bottom × w1 in 32 bits.
    auto four = [&](__m128i pairs) {
        return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, weights), round), kDownShift);
    };
    for (; i + 16 <= values; i += 16) {
        __m128i words[2];
        for (std::size_t h = 0; h < 2; ++h) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i + 8 * h));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i + 8 * h));
            words[h] = _mm_packs_epi32(four(_mm_unpacklo_epi16(a, b)), four(_mm_unpackhi_epi16(a, b)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words[0], words[1]));
    }
#endif
    for (; i < values; ++i) {
        out[i] = static_cast<std::uint8_t>((top[i] * w0 + bottom[i] * w1 + kDownRound) >> kDownShift);
    }
}

template <int Channels, bool FillerAtByte3>
void ScaleBilinearRows(const std::uint8_t* src, int srcStride, const AcrossPlan& across, const std::vector<Tap>& down,
                       std::uint8_t* dst, int dstStride, int dstWidth, std::size_t begin, std::size_t end)
{
    const std::size_t values = static_cast<std::size_t>(dstWidth) * Channels;
    // The last two source rows filtered across, and which rows they are: when the picture grows
    // downwards, consecutive destination rows share theirs.
    std::vector<std::int16_t> cache(2 * values);
    std::vector<std::uint8_t> gathered(2 * values);
    std::int16_t* slots[2] = {cache.data(), cache.data() + values};
    int slotRow[2] = {-1, -1};
    auto filtered = [&](int row, int keep) -> const std::int16_t* {
        for (int i = 0; i < 2; ++i) {
            if (slotRow[i] == row) {
                return slots[i];
            }
        }
        const int slot = slotRow[0] == keep ? 1 : 0;
        FilterAcross<Channels, FillerAtByte3>(src + static_cast<std::ptrdiff_t>(srcStride) * row, across,
                                              gathered.data(), gathered.data() + values, slots[slot]);
        slotRow[slot] = row;
        return slots[slot];
    };
    for (std::size_t y = begin; y < end; ++y) {
        const Tap& tap = down[y];
        const std::int16_t* top = filtered(tap.first, -1);
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(dstStride) * static_cast<std::ptrdiff_t>(y);
        if (tap.weight == 0) {
            // The general case with weights 2048 and 0: (v × 2048 + 2^17) >> 18.
            DownCopy(top, values, out);
        } else {
            DownBlend(top, filtered(tap.second, tap.first), tap.weight, values, out);
        }
    }
}

void ScaleBilinear(const std::uint8_t* src, int srcStride, int srcWidth, int srcHeight, std::uint8_t* dst,
                   int dstStride, int dstWidth, int dstHeight, int channels, bool fillerAtByte3)
{
    const AcrossPlan across = PlanAcross(srcWidth, dstWidth, channels);
    const std::vector<Tap> down = Taps(srcHeight, dstHeight, 1);
    auto rows = [&](auto kernel) {
        // About 4 times the work per byte of a libyuv conversion.
        Core::Details::RunInBands(static_cast<std::size_t>(dstHeight), 1,
                                  4 * static_cast<std::size_t>(dstWidth) * static_cast<std::size_t>(channels),
                                  [&](std::size_t begin, std::size_t end) {
                                      kernel(src, srcStride, across, down, dst, dstStride, dstWidth, begin, end);
                                  });
    };
    switch (channels) {
    case 1:
        return rows(ScaleBilinearRows<1, false>);
    case 3:
        return rows(ScaleBilinearRows<3, false>);
    default:
        return fillerAtByte3 ? rows(ScaleBilinearRows<4, true>) : rows(ScaleBilinearRows<4, false>);
    }
}

// Filtering where a side shrinks, for the bilinear and box filters: every destination value is the
// mean of the source over its footprint on each side that shrinks (the area the destination pixel
// covers, partly covered pixels weighed by how much of them it covers), and on a side that keeps
// or grows its size bilinear interpolation between the two nearest pixels, as above. Two taps
// cannot do that: shrinking 8 times, they read a quarter of the columns and drop thin lines
// between them. The weights of each side are whole 1/kWeightOne that sum to exactly kWeightOne,
// so flat colours and opaque alpha stay exact; rows are independent, as above.
struct Footprints {
    std::vector<int> first;  // per destination position: its first source position
    std::vector<int> offset; // where its weights start in `weights`; one entry more at the end
    std::vector<std::int32_t> weights;
};

// The area of source pixel i is [i × dst, (i + 1) × dst), that of destination pixel d is
// [d × src, (d + 1) × src): whole numbers, in which the overlaps are exact. Cumulative rounding
// makes each destination's weights sum to exactly kWeightOne.
Footprints AreaFootprints(int srcSize, int dstSize)
{
    Footprints result;
    const std::int64_t src = srcSize;
    const std::int64_t dst = dstSize;
    auto scaled = [src](std::int64_t covered) {
        return static_cast<std::int32_t>((covered * kWeightOne + src / 2) / src);
    };
    for (std::int64_t d = 0; d < dst; ++d) {
        const std::int64_t low = d * src;
        const std::int64_t high = low + src;
        const std::int64_t first = low / dst;
        const std::int64_t last = (high - 1) / dst;
        result.first.push_back(static_cast<int>(first));
        result.offset.push_back(static_cast<int>(result.weights.size()));
        for (std::int64_t i = first; i <= last; ++i) {
            const std::int64_t begin = std::max(low, i * dst) - low;
            const std::int64_t end = std::min(high, (i + 1) * dst) - low;
            result.weights.push_back(scaled(end) - scaled(begin));
        }
    }
    result.offset.push_back(static_cast<int>(result.weights.size()));
    return result;
}

// The two-tap bilinear positions of Taps as footprints.
Footprints LinearFootprints(int srcSize, int dstSize)
{
    Footprints result;
    for (const Tap& tap : Taps(srcSize, dstSize, 1)) {
        result.first.push_back(tap.first);
        result.offset.push_back(static_cast<int>(result.weights.size()));
        result.weights.push_back(kWeightOne - tap.weight);
        if (tap.weight != 0) {
            result.weights.push_back(tap.weight);
        }
    }
    result.offset.push_back(static_cast<int>(result.weights.size()));
    return result;
}

Footprints FootprintsOf(int srcSize, int dstSize)
{
    return dstSize < srcSize ? AreaFootprints(srcSize, dstSize) : LinearFootprints(srcSize, dstSize);
}

void ScaleOverFootprints(const std::uint8_t* src, int srcStride, int srcWidth, int srcHeight, std::uint8_t* dst,
                         int dstStride, int dstWidth, int dstHeight, int channels, bool fillerAtByte3)
{
    const Footprints across = FootprintsOf(srcWidth, dstWidth);
    const Footprints down = FootprintsOf(srcHeight, dstHeight);
    const auto values = static_cast<std::size_t>(dstWidth) * static_cast<std::size_t>(channels);
    // Per destination row: every source row of its footprint filtered across.
    const std::size_t rowsPerRow = static_cast<std::size_t>(srcHeight / dstHeight) + 2;
    const std::size_t cost = 4 * rowsPerRow * static_cast<std::size_t>(srcWidth) * static_cast<std::size_t>(channels);
    constexpr int kShift = 2 * kWeightBits;
    constexpr std::int32_t kRound = std::int32_t{1} << (kShift - 1);
    Core::Details::RunInBands(static_cast<std::size_t>(dstHeight), 1, cost, [&](std::size_t begin, std::size_t end) {
        // A source row filtered across holds at most 255 × kWeightOne, the sum down at most
        // 255 × kWeightOne²: both fit 32 bits.
        std::vector<std::int32_t> filtered(values);
        std::vector<std::int32_t> sums(values);
        for (std::size_t y = begin; y < end; ++y) {
            std::fill(sums.begin(), sums.end(), 0);
            for (int k = down.offset[y]; k < down.offset[y + 1]; ++k) {
                const std::uint8_t* row =
                    src + static_cast<std::ptrdiff_t>(srcStride) * (down.first[y] + (k - down.offset[y]));
                for (int x = 0; x < dstWidth; ++x) {
                    const auto ux = static_cast<std::size_t>(x);
                    const std::uint8_t* pixel = row + static_cast<std::ptrdiff_t>(across.first[ux]) * channels;
                    for (int c = 0; c < channels; ++c) {
                        std::int32_t sum = 0;
                        for (int j = across.offset[ux]; j < across.offset[ux + 1]; ++j) {
                            sum += pixel[(j - across.offset[ux]) * channels + c] *
                                   across.weights[static_cast<std::size_t>(j)];
                        }
                        filtered[ux * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = sum;
                    }
                }
                const std::int32_t weight = down.weights[static_cast<std::size_t>(k)];
                for (std::size_t i = 0; i < values; ++i) {
                    sums[i] += filtered[i] * weight;
                }
            }
            std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(dstStride) * static_cast<std::ptrdiff_t>(y);
            for (std::size_t i = 0; i < values; ++i) {
                out[i] = static_cast<std::uint8_t>((sums[i] + kRound) >> kShift);
            }
            if (fillerAtByte3) {
                for (std::size_t i = 3; i < values; i += 4) {
                    out[i] = 255;
                }
            }
        }
    });
}

void Scale(const IDataVideo& source, IDataVideo& destination, std::int32_t option)
{
    const PixFmt format = source.GetPixelFormat();
    const Conf::FrameInfo& from = source.GetFrameInfo();
    const Conf::FrameInfo& to = destination.GetFrameInfo();
    const int srcWidth = ToInt(std::uint64_t{from.width}, "frame width");
    const int srcHeight = ToInt(std::uint64_t{from.height}, "frame height");
    const int dstWidth = ToInt(std::uint64_t{to.width}, "target width");
    const int dstHeight = ToInt(std::uint64_t{to.height}, "target height");
    const ConstPlanes in = ReadPlanes(source);
    const Planes out = WritePlanes(destination);
    const LibyuvScaler scaler = LibyuvScalerOf(format);
    if (scaler != LibyuvScaler::None) {
        const libyuv::FilterMode filter = LibyuvFilterOf(option);
        const int channels = scaler == LibyuvScaler::Plane ? 1 : scaler == LibyuvScaler::Rgb ? 3 : 4;
        if ((filter == libyuv::kFilterBilinear || filter == libyuv::kFilterBox) &&
            (dstWidth < srcWidth || dstHeight < srcHeight)) {
            ScaleOverFootprints(in.data[0], in.stride[0], srcWidth, srcHeight, out.data[0], out.stride[0], dstWidth,
                                dstHeight, channels, scaler == LibyuvScaler::ArgbFiller);
            return;
        }
        if (filter == libyuv::kFilterBilinear) {
            ScaleBilinear(in.data[0], in.stride[0], srcWidth, srcHeight, out.data[0], out.stride[0], dstWidth,
                          dstHeight, channels, scaler == LibyuvScaler::ArgbFiller);
            return;
        }
        // Point sampling and vertical-only filtering are exact in ARGBScale and RGBScale.
        if (scaler != LibyuvScaler::Plane && filter != libyuv::kFilterNone && srcWidth != dstWidth) {
            ScaleByChannel(in.data[0], in.stride[0], srcWidth, srcHeight, out.data[0], out.stride[0], dstWidth,
                           dstHeight, scaler == LibyuvScaler::Rgb ? 3 : 4, scaler == LibyuvScaler::ArgbFiller, filter);
            return;
        }
        int result = 0;
        switch (scaler) {
        case LibyuvScaler::Argb:
        case LibyuvScaler::ArgbFiller:
            // Each of the four bytes is filtered alone, so the channel order does not matter.
            result = libyuv::ARGBScale(in.data[0], in.stride[0], srcWidth, srcHeight, out.data[0], out.stride[0],
                                       dstWidth, dstHeight, filter);
            break;
        case LibyuvScaler::Rgb:
            result = libyuv::RGBScale(in.data[0], in.stride[0], srcWidth, srcHeight, out.data[0], out.stride[0],
                                      dstWidth, dstHeight, filter);
            break;
        case LibyuvScaler::Plane:
            libyuv::ScalePlane(in.data[0], in.stride[0], srcWidth, srcHeight, out.data[0], out.stride[0], dstWidth,
                               dstHeight, filter);
            break;
        case LibyuvScaler::None:
            break;
        }
        if (result != 0) {
            throw std::runtime_error(std::string(kEffectName) + ": libyuv failed to scale pixel format " +
                                     FormatLabel(format));
        }
        return;
    }
    const AVPixelFormat av = ToAvPixelFormat(format);
    SwsSetup setup;
    setup.srcWidth = srcWidth;
    setup.srcHeight = srcHeight;
    setup.srcFormat = setup.dstFormat = av;
    setup.dstWidth = dstWidth;
    setup.dstHeight = dstHeight;
    setup.flags = SwsFlagsOf(option);
    SwsContext* context = ThreadSwsContext(setup);
    if (context == nullptr) {
        throw std::runtime_error(std::string(kEffectName) + ": libswscale refused to scale pixel format " +
                                 FormatLabel(format));
    }
    sws_scale(context, in.data.data(), in.stride.data(), 0, srcHeight, out.data.data(), out.stride.data());
}

// Throws std::invalid_argument, before any frame is made, for a format neither library scales.
void CheckScalable(PixFmt format, std::int32_t option)
{
    if (LibyuvScalerOf(format) != LibyuvScaler::None) {
        LibyuvFilterOf(option);
        return;
    }
    const AVPixelFormat av = ToAvPixelFormat(format);
    if (av == AV_PIX_FMT_NONE || sws_isSupportedInput(av) == 0 || sws_isSupportedOutput(av) == 0) {
        throw std::invalid_argument(std::string(kEffectName) + ": pixel format " + FormatLabel(format) +
                                    " cannot be scaled");
    }
}

class Resizer final : public RefCounted<IEffect> {
public:
    bool SetSettings(const ISettings& settings) override
    {
        m_settings.Set(CheckedSettings<SettingsResizer>(settings, kEffectName));
        return true;
    }

    bool Process(boost::intrusive_ptr<IDataVideo>& frame) override
    {
        const std::shared_ptr<const SettingsResizer> settings = m_settings.Get();
        if (settings == nullptr) {
            throw std::logic_error(std::string(kEffectName) + ": Process called before SetSettings");
        }
        if (!frame) {
            throw std::invalid_argument(std::string(kEffectName) + ": no frame to process");
        }
        // An unknown filter is refused even where no scaling is needed.
        SwsFlagsOf(settings->resizeOption);
        const Conf::FrameInfo info = frame->GetFrameInfo();
        const Conf::FrameInfo target = TargetOf(*settings, info);
        if (target == info) {
            return false;
        }
        const PixFmt format = frame->GetPixelFormat();
        const bool sameSize = target.width == info.width && target.height == info.height;
        if (!sameSize) {
            CheckScalable(format, settings->resizeOption);
        }
        const Core::Details::ConversionScope scope;
        boost::intrusive_ptr<IDataVideo> resized = NewFrame(frame->GetColorSpace(), format, target);
        if (sameSize) {
            // Only the ratio changes: the pixels stay as they are.
            CopyFramePlanes(*frame, *resized);
        } else {
            Scale(*frame, *resized, settings->resizeOption);
        }
        frame = std::move(resized);
        return true;
    }

private:
    // A copy: the caller's settings object may be gone while this effect resizes.
    HeldSettings<SettingsResizer> m_settings;
};

} // namespace

boost::intrusive_ptr<IEffect> CreateResizer()
{
    return MakeRefCounted<Resizer>();
}

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
