// SPDX-License-Identifier: MIT
#include "HdrLut.h"

#include "ToneMap.h"

#include <Ostrind/Framework.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <zimg.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSTRIND_HDRLUT_X86 1
#endif

namespace Ostrind {
namespace Av {
namespace Detail {

namespace {

using FramePtr = boost::intrusive_ptr<Proc::IDataVideo>;

// The cube's points per axis and extent, as the loops take them.
struct Geometry {
    unsigned steps;
    float top;
};

// An entry's channels: the tone-mapped linear light before it is clipped, 1 = 16384 (Q14), in
// [-2, 2). Interpolated in linear light, where the mapping is smooth, and only then clipped and
// encoded, as the exact road clips and encodes: a colour whose red falls below 0 inside a cell
// (saturated greens and blues outside sRGB's gamut, chroma across a saturated edge) comes out as
// it does there. sRGB's curve would bend too steeply above 0 to interpolate.
constexpr float kEntryOne = 16384.0f;
// Weights in Q14 too; a sum of products is in Q28, brought to the encoding's steps of 1/16384.
constexpr int kWeightOne = 16384;
constexpr int kEncodeShift = 14;
// sRGB's encoding at 1/16384 steps of linear light, as ZimgDisplay.cpp's EncodeTable has it.
constexpr unsigned kEncodeSteps = 16384;

// The R'G'B' value of point i of an axis.
float PointValue(unsigned i)
{
    return i <= HdrLut::kStepsToOne ? static_cast<float>(i) / HdrLut::kStepsToOne
                                    : 1.0f + static_cast<float>(i - HdrLut::kStepsToOne) / HdrLut::kStepsAboveOne;
}

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
using AlignedFloats = std::unique_ptr<float, FreeDeleter>;

// zimg wants rows on 32-byte boundaries; 64 keeps them on cache lines.
std::size_t RowFloats(unsigned width)
{
    return (std::size_t{width} + 15) / 16 * 16;
}

AlignedFloats AllocateFloats(std::size_t count)
{
    // aligned_alloc takes only sizes that are multiples of the alignment.
    const std::size_t floats = (std::max<std::size_t>(count, 16) + 15) / 16 * 16;
    void* memory = std::aligned_alloc(64, floats * sizeof(float));
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return AlignedFloats(static_cast<float*>(memory));
}

// Three planes of float rows, one allocation.
struct FloatPlanes {
    unsigned width = 0;
    unsigned height = 0;
    std::size_t stride = 0; // in floats
    AlignedFloats memory;

    FloatPlanes(unsigned w, unsigned h)
        : width(w), height(h), stride(RowFloats(w)), memory(AllocateFloats(3 * stride * h))
    {
    }
    float* Row(unsigned plane, unsigned row) const
    {
        return memory.get() + (plane * std::size_t{height} + row) * stride;
    }
};

[[noreturn]] void ThrowRefusal(const char* what)
{
    std::array<char, 256> reason{};
    if (zimg_get_last_error(reason.data(), reason.size()) == ZIMG_ERROR_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    throw ZimgRefusal(std::string("ForDisplay: zimg cannot build ") + what + ": " + reason.data());
}

zimg_image_format FloatRgb(unsigned width, unsigned height)
{
    zimg_image_format format;
    zimg_image_format_default(&format, ZIMG_API_VERSION);
    format.width = width;
    format.height = height;
    format.pixel_type = ZIMG_PIXEL_FLOAT;
    format.color_family = ZIMG_COLOR_RGB;
    format.matrix_coefficients = ZIMG_MATRIX_RGB;
    format.pixel_range = ZIMG_RANGE_FULL;
    return format;
}

// `in` through zimg from one format to the other, into `out` (the same size).
void RunZimg(const zimg_image_format& from, const zimg_image_format& to, const zimg_graph_builder_params* params,
             const FloatPlanes& in, FloatPlanes& out, const char* what)
{
    struct GraphFree {
        void operator()(zimg_filter_graph* graph) const { zimg_filter_graph_free(graph); }
    };
    const std::unique_ptr<zimg_filter_graph, GraphFree> graph(zimg_filter_graph_build(&from, &to, params));
    if (!graph) {
        ThrowRefusal(what);
    }
    std::size_t tmpSize = 0;
    if (zimg_filter_graph_get_tmp_size(graph.get(), &tmpSize) != ZIMG_ERROR_SUCCESS) {
        ThrowRefusal(what);
    }
    const AlignedFloats tmp = AllocateFloats(tmpSize / sizeof(float) + 1);
    zimg_image_buffer_const source{};
    source.version = ZIMG_API_VERSION;
    zimg_image_buffer target{};
    target.version = ZIMG_API_VERSION;
    const auto strideBytes = static_cast<std::ptrdiff_t>(in.stride * sizeof(float));
    for (unsigned p = 0; p < 3; ++p) {
        source.plane[p] = {in.Row(p, 0), strideBytes, ZIMG_BUFFER_MAX};
        target.plane[p] = {out.Row(p, 0), strideBytes, ZIMG_BUFFER_MAX};
    }
    if (zimg_filter_graph_process(graph.get(), &source, &target, tmp.get(), nullptr, nullptr, nullptr, nullptr) !=
        ZIMG_ERROR_SUCCESS) {
        ThrowRefusal(what);
    }
}

std::uint64_t Channel(float light)
{
    const long value = std::lround(std::clamp(light * kEntryOne, -32768.0f, 32767.0f));
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
}

#if defined(OSTRIND_HDRLUT_X86)
bool HasAvx2() noexcept
{
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}
#endif

} // namespace

HdrLut::HdrLut(std::int32_t transfer, std::int32_t primaries, double peak)
    : m_top(transfer == Conf::Transfer::HLG ? 2.25f : 1.5f),
      m_steps(kStepsToOne + 1 + static_cast<unsigned>((m_top - 1.0f) * kStepsAboveOne + 0.5f))
{
    const unsigned steps = m_steps;
    // Every grid point once: red by rows, green and blue along them, as the table is indexed.
    FloatPlanes grid(steps * steps, steps);
    for (unsigned r = 0; r < steps; ++r) {
        for (unsigned g = 0; g < steps; ++g) {
            for (unsigned b = 0; b < steps; ++b) {
                const unsigned x = g * steps + b;
                grid.Row(0, r)[x] = PointValue(r);
                grid.Row(1, r)[x] = PointValue(g);
                grid.Row(2, r)[x] = PointValue(b);
            }
        }
    }
    // Linear BT.709 light as ZimgDisplay.cpp's graph makes it (ChooseCurves, SetGraphParams).
    zimg_image_format coded = FloatRgb(grid.width, grid.height);
    coded.transfer_characteristics = static_cast<zimg_transfer_characteristics_e>(transfer);
    coded.color_primaries = static_cast<zimg_color_primaries_e>(primaries);
    zimg_image_format linear = FloatRgb(grid.width, grid.height);
    linear.transfer_characteristics = ZIMG_TRANSFER_LINEAR;
    linear.color_primaries = ZIMG_PRIMARIES_BT709;
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.nominal_peak_luminance = kReferenceWhite;
    params.allow_approximate_gamma = transfer == Conf::Transfer::HLG ? 0 : 1;
    FloatPlanes light(grid.width, grid.height);
    RunZimg(coded, linear, &params, grid, light, "the HDR table's light");

    const ToneCurve curve(peak);
    m_table.resize(std::size_t{steps} * steps * steps);
    for (unsigned r = 0; r < steps; ++r) {
        curve.MapRow(light.Row(0, r), light.Row(1, r), light.Row(2, r), grid.width);
        for (unsigned x = 0; x < grid.width; ++x) {
            m_table[std::size_t{r} * grid.width + x] =
                Channel(light.Row(0, r)[x]) << 32 | Channel(light.Row(1, r)[x]) << 16 | Channel(light.Row(2, r)[x]);
        }
    }

    // sRGB's curve computed by zimg at every step, rounded to 8 bits.
    FloatPlanes encodeSteps(kEncodeSteps + 1, 1);
    for (unsigned i = 0; i <= kEncodeSteps; ++i) {
        for (unsigned p = 0; p < 3; ++p) {
            encodeSteps.Row(p, 0)[i] = static_cast<float>(i) / kEncodeSteps;
        }
    }
    zimg_image_format stepsLinear = FloatRgb(kEncodeSteps + 1, 1);
    stepsLinear.transfer_characteristics = ZIMG_TRANSFER_LINEAR;
    stepsLinear.color_primaries = ZIMG_PRIMARIES_BT709;
    zimg_image_format stepsEncoded = stepsLinear;
    stepsEncoded.transfer_characteristics = ZIMG_TRANSFER_IEC_61966_2_1;
    FloatPlanes encoded(kEncodeSteps + 1, 1);
    RunZimg(stepsLinear, stepsEncoded, nullptr, encodeSteps, encoded, "sRGB's curve");
    m_encode.resize(kEncodeSteps + 1);
    for (unsigned i = 0; i <= kEncodeSteps; ++i) {
        m_encode[i] = static_cast<std::uint8_t>(std::lround(std::clamp(encoded.Row(0, 0)[i], 0.0f, 1.0f) * 255.0f));
    }
}

std::shared_ptr<const HdrLut> HdrLut::Shared(std::int32_t transfer, std::int32_t primaries, double peak)
{
    struct Key {
        std::int32_t transfer;
        std::int32_t primaries;
        double peak;
        bool operator==(const Key& other) const
        {
            return transfer == other.transfer && primaries == other.primaries && peak == other.peak;
        }
    };
    constexpr std::size_t kKept = 8;
    // Made once and never destroyed, as ZimgDisplay.cpp keeps its graphs: a stream's thread may
    // still look a table up while the program exits. std::mutex has nothing to destroy.
    static std::mutex mutex;
    static auto& kept = *new std::vector<std::pair<Key, std::shared_ptr<const HdrLut>>>();
    const Key key{transfer, primaries, peak};
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found =
            std::find_if(kept.begin(), kept.end(), [&key](const auto& entry) { return entry.first == key; });
        if (found != kept.end()) {
            return found->second;
        }
    }
    // Built outside the lock (some milliseconds): other streams need not wait. Two callers that
    // both miss build the same table; the first one kept is the one both use.
    auto table = std::make_shared<const HdrLut>(transfer, primaries, peak);
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = std::find_if(kept.begin(), kept.end(), [&key](const auto& entry) { return entry.first == key; });
    if (found != kept.end()) {
        return found->second;
    }
    if (kept.size() == kKept) {
        kept.erase(kept.begin());
    }
    kept.emplace_back(key, table);
    return table;
}

namespace {

// A fraction in [0, 1] as a Q14 weight.
inline int Weight(float fraction) noexcept
{
    return static_cast<int>(fraction * static_cast<float>(kWeightOne) + 0.5f);
}

// One pixel's R'G'B' to its bgr0 word, tetrahedral interpolation in the cube cell it falls in:
// the cell's diagonal from its lowest to its highest corner and the two corners on the way that
// step along the axes in the order of the fractions, largest first (as libplacebo's and OpenColorIO's
// 3D LUTs do it). Every operation is one the AVX2 loop does too, in the same order and integer
// widths, so that both give the same bytes.
inline std::uint32_t MapPixel(const std::uint64_t* table, const std::uint8_t* encode, Geometry cube,
                              const HdrLut::Matrix& m, float a, float b, float c) noexcept
{
    const unsigned steps = cube.steps;
    const std::uint32_t strideRed = steps * steps;
    const std::uint32_t strideGreen = steps;
    const std::uint32_t strideBlue = 1;
    std::array<float, 3> fraction{};
    std::array<std::uint32_t, 3> index{};
    for (unsigned i = 0; i < 3; ++i) {
        const float value = m[3 * i] * a + m[3 * i + 1] * b + m[3 * i + 2] * c;
        // Where on the axis: the dense steps up to 1, the sparse ones above.
        const float upToOne = std::min(std::max(value, 0.0f), 1.0f);
        const float aboveOne = std::min(std::max(value - 1.0f, 0.0f), cube.top - 1.0f);
        const float position =
            upToOne * static_cast<float>(HdrLut::kStepsToOne) + aboveOne * static_cast<float>(HdrLut::kStepsAboveOne);
        index[i] = std::min(static_cast<std::uint32_t>(static_cast<std::int32_t>(position)), steps - 2);
        fraction[i] = position - static_cast<float>(static_cast<std::int32_t>(index[i]));
    }
    const auto [fr, fg, fb] = fraction;
    const float largest = std::max(fr, std::max(fg, fb));
    const float smallest = std::min(fr, std::min(fg, fb));
    const float middle = std::max(std::min(fr, fg), std::min(std::max(fr, fg), fb));
    // Ties take the first axis for the largest and the last for the smallest: a consistent order,
    // and where it is arbitrary the corner it picks weighs nothing.
    const std::uint32_t first = fr == largest ? strideRed : (fg == largest ? strideGreen : strideBlue);
    const std::uint32_t last = fb == smallest ? strideBlue : (fg == smallest ? strideGreen : strideRed);
    const std::uint32_t base = (index[0] * steps + index[1]) * steps + index[2];
    const std::uint32_t top = base + strideRed + strideGreen + strideBlue;
    const std::array<std::uint64_t, 4> corners{table[base], table[base + first], table[top - last], table[top]};
    const int wLargest = Weight(largest);
    const int wMiddle = Weight(middle);
    const int wSmallest = Weight(smallest);
    const std::array<std::int32_t, 4> weights{kWeightOne - wLargest, wLargest - wMiddle, wMiddle - wSmallest,
                                              wSmallest};
    std::uint32_t word = 0xFF000000u;
    for (unsigned channel = 0; channel < 3; ++channel) {
        std::int32_t sum = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const auto entry = static_cast<std::int16_t>(static_cast<std::uint16_t>(corners[k] >> (16 * channel)));
            sum += std::int32_t{entry} * weights[k];
        }
        // The clip, then the encoding's step, rounded.
        const std::int32_t clipped = std::min(std::max(sum, 0), std::int32_t{1} << (2 * kEncodeShift));
        word |= std::uint32_t{encode[(clipped + (1 << (kEncodeShift - 1))) >> kEncodeShift]} << (8 * channel);
    }
    return word;
}

#if defined(OSTRIND_HDRLUT_X86)
__attribute__((target("avx2"), always_inline)) inline __m256 Clamp01(__m256 value) noexcept
{
    return _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

// Weight for eight pixels.
__attribute__((target("avx2"), always_inline)) inline __m256i Weights(__m256 fraction) noexcept
{
    return _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(fraction, _mm256_set1_ps(static_cast<float>(kWeightOne))), _mm256_set1_ps(0.5f)));
}

// Q28 sums clipped to [0, 1] and rounded to the encoding's steps.
__attribute__((target("avx2"), always_inline)) inline __m256i EncodeStep(__m256i sum) noexcept
{
    const __m256i clipped =
        _mm256_min_epi32(_mm256_max_epi32(sum, _mm256_setzero_si256()), _mm256_set1_epi32(1 << (2 * kEncodeShift)));
    return _mm256_srai_epi32(_mm256_add_epi32(clipped, _mm256_set1_epi32(1 << (kEncodeShift - 1))), kEncodeShift);
}

// Four pixels interpolated (the low or high half of eight): their corners loaded, weighed in
// 32 bits, clipped and brought to the encoding's steps, as MapPixel does it. Out: pixels 0 and 2 of
// the four in `even`, 1 and 3 in `odd`, each as 32-bit steps B, G, R, 0. The corners are loaded
// one by one: AVX2's gathers are no faster than that on the AMD processors we measure (about 1.5
// cycles a lane).
__attribute__((target("avx2"), always_inline)) inline void FourPixels(const std::uint64_t* table,
                                                                      const std::int32_t (&corners)[4][8], int half,
                                                                      __m256i pairs01, __m256i pairs23, __m256i& even,
                                                                      __m256i& odd) noexcept
{
    __m256i entries[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const std::int32_t* at = corners[k] + 4 * half;
        entries[k] = _mm256_setr_epi64x(static_cast<long long>(table[at[0]]), static_cast<long long>(table[at[1]]),
                                        static_cast<long long>(table[at[2]]), static_cast<long long>(table[at[3]]));
    }
    // Each pixel's two weights, side by side in 32 bits, in the four lanes its entries' pairs take:
    // the low 64 bits of each 128 hold pixels 0 and 2 of the four, the high ones 1 and 3.
    const __m256i evenPixels =
        half == 0 ? _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2) : _mm256_setr_epi32(4, 4, 4, 4, 6, 6, 6, 6);
    const __m256i oddPixels =
        half == 0 ? _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3) : _mm256_setr_epi32(5, 5, 5, 5, 7, 7, 7, 7);
    // Corners 0 and 1, 2 and 3 side by side in 16-bit pairs, each pair multiplied and summed.
    even = EncodeStep(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(entries[0], entries[1]),
                                                         _mm256_permutevar8x32_epi32(pairs01, evenPixels)),
                                       _mm256_madd_epi16(_mm256_unpacklo_epi16(entries[2], entries[3]),
                                                         _mm256_permutevar8x32_epi32(pairs23, evenPixels))));
    odd = EncodeStep(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(entries[0], entries[1]),
                                                        _mm256_permutevar8x32_epi32(pairs01, oddPixels)),
                                      _mm256_madd_epi16(_mm256_unpackhi_epi16(entries[2], entries[3]),
                                                        _mm256_permutevar8x32_epi32(pairs23, oddPixels))));
}

// MapPixel for eight pixels at once.
__attribute__((target("avx2"))) unsigned MapRowAvx2(const std::uint64_t* table, const std::uint8_t* encode,
                                                    Geometry cube, const HdrLut::Matrix& m, const float* a,
                                                    const float* b, const float* c, std::uint32_t* out,
                                                    unsigned count) noexcept
{
    __m256 k[9];
    for (unsigned i = 0; i < 9; ++i) {
        k[i] = _mm256_set1_ps(m[i]);
    }
    const __m256 scale = _mm256_set1_ps(static_cast<float>(HdrLut::kStepsToOne));
    const __m256 scaleAbove = _mm256_set1_ps(static_cast<float>(HdrLut::kStepsAboveOne));
    const unsigned steps = cube.steps;
    const std::uint32_t strideRed = steps * steps;
    const std::uint32_t strideGreen = steps;
    const std::uint32_t strideBlue = 1;
    const __m256 aboveTop = _mm256_set1_ps(cube.top - 1.0f);
    const __m256i lastIndex = _mm256_set1_epi32(static_cast<int>(steps - 2));
    const __m256i strideR = _mm256_set1_epi32(static_cast<int>(strideRed));
    const __m256i strideG = _mm256_set1_epi32(static_cast<int>(strideGreen));
    const __m256i strideB = _mm256_set1_epi32(static_cast<int>(strideBlue));
    const __m256i diagonal = _mm256_set1_epi32(static_cast<int>(strideRed + strideGreen + strideBlue));
    const __m256i stepsVector = _mm256_set1_epi32(static_cast<int>(steps));
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i weightOneInt = _mm256_set1_epi32(kWeightOne);
    unsigned x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256 va = _mm256_loadu_ps(a + x);
        const __m256 vb = _mm256_loadu_ps(b + x);
        const __m256 vc = _mm256_loadu_ps(c + x);
        __m256 fraction[3];
        __m256i index[3];
#pragma GCC unroll 3
        for (unsigned i = 0; i < 3; ++i) {
            const __m256 value =
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k[3 * i], va), _mm256_mul_ps(k[3 * i + 1], vb)),
                              _mm256_mul_ps(k[3 * i + 2], vc));
            const __m256 aboveOne =
                _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(value, one), _mm256_setzero_ps()), aboveTop);
            const __m256 position =
                _mm256_add_ps(_mm256_mul_ps(Clamp01(value), scale), _mm256_mul_ps(aboveOne, scaleAbove));
            index[i] = _mm256_min_epi32(_mm256_cvttps_epi32(position), lastIndex);
            fraction[i] = _mm256_sub_ps(position, _mm256_cvtepi32_ps(index[i]));
        }
        const __m256 fr = fraction[0];
        const __m256 fg = fraction[1];
        const __m256 fb = fraction[2];
        const __m256 largest = _mm256_max_ps(fr, _mm256_max_ps(fg, fb));
        const __m256 smallest = _mm256_min_ps(fr, _mm256_min_ps(fg, fb));
        const __m256 middle = _mm256_max_ps(_mm256_min_ps(fr, fg), _mm256_min_ps(_mm256_max_ps(fr, fg), fb));
        const __m256i redLargest = _mm256_castps_si256(_mm256_cmp_ps(fr, largest, _CMP_EQ_OQ));
        const __m256i greenLargest = _mm256_castps_si256(_mm256_cmp_ps(fg, largest, _CMP_EQ_OQ));
        const __m256i blueSmallest = _mm256_castps_si256(_mm256_cmp_ps(fb, smallest, _CMP_EQ_OQ));
        const __m256i greenSmallest = _mm256_castps_si256(_mm256_cmp_ps(fg, smallest, _CMP_EQ_OQ));
        const __m256i first =
            _mm256_blendv_epi8(_mm256_blendv_epi8(strideB, strideG, greenLargest), strideR, redLargest);
        const __m256i last =
            _mm256_blendv_epi8(_mm256_blendv_epi8(strideR, strideG, greenSmallest), strideB, blueSmallest);
        const __m256i base = _mm256_add_epi32(
            _mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(index[0], stepsVector), index[1]), stepsVector),
            index[2]);
        const __m256i top = _mm256_add_epi32(base, diagonal);
        alignas(32) std::int32_t corners[4][8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(corners[0]), base);
        _mm256_store_si256(reinterpret_cast<__m256i*>(corners[1]), _mm256_add_epi32(base, first));
        _mm256_store_si256(reinterpret_cast<__m256i*>(corners[2]), _mm256_sub_epi32(top, last));
        _mm256_store_si256(reinterpret_cast<__m256i*>(corners[3]), top);

        const __m256i wLargest = Weights(largest);
        const __m256i wMiddle = Weights(middle);
        const __m256i wSmallest = Weights(smallest);
        // Q14 weights of corners 0 and 1 (and 2 and 3) in the low and high 16 bits of 32.
        const __m256i pairs01 = _mm256_or_si256(_mm256_sub_epi32(weightOneInt, wLargest),
                                                _mm256_slli_epi32(_mm256_sub_epi32(wLargest, wMiddle), 16));
        const __m256i pairs23 = _mm256_or_si256(_mm256_sub_epi32(wMiddle, wSmallest), _mm256_slli_epi32(wSmallest, 16));
        // Each pixel's three steps, pixels 0 2 | 1 3 | 4 6 | 5 7, then encoded one by one.
        alignas(32) std::int32_t sums[4][8];
        __m256i even;
        __m256i odd;
        FourPixels(table, corners, 0, pairs01, pairs23, even, odd);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums[0]), even);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums[1]), odd);
        FourPixels(table, corners, 1, pairs01, pairs23, even, odd);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums[2]), even);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums[3]), odd);
#pragma GCC unroll 8
        for (int p = 0; p < 8; ++p) {
            const std::int32_t* step = sums[(p >> 2) * 2 + (p & 1)] + 4 * ((p >> 1) & 1);
            out[x + p] = 0xFF000000u | std::uint32_t{encode[step[0]]} | std::uint32_t{encode[step[1]]} << 8 |
                         std::uint32_t{encode[step[2]]} << 16;
        }
    }
    return x;
}
#endif

} // namespace

void HdrLut::MapRowPlain(const Matrix& m, const float* a, const float* b, const float* c, std::uint32_t* out,
                         unsigned count) const noexcept
{
    const std::uint64_t* table = m_table.data();
    for (unsigned x = 0; x < count; ++x) {
        out[x] = MapPixel(table, m_encode.data(), {m_steps, m_top}, m, a[x], b[x], c[x]);
    }
}

void HdrLut::MapRow(const Matrix& m, const float* a, const float* b, const float* c, std::uint32_t* out,
                    unsigned count) const noexcept
{
    unsigned done = 0;
#if defined(OSTRIND_HDRLUT_X86)
    if (HasAvx2()) {
        done = MapRowAvx2(m_table.data(), m_encode.data(), {m_steps, m_top}, m, a, b, c, out, count);
    }
#endif
    MapRowPlain(m, a + done, b + done, c + done, out + done, count - done);
}

namespace {

// The frames the table's road reads: 10-bit 4:2:0, planar or with Cb and Cr interleaved, the
// samples in the low 10 bits (yuv420p10le) or the high (p010le).
struct SourceLayout {
    bool interleaved = false;
    unsigned shift = 0;
};

std::optional<SourceLayout> LayoutOf(PixFmt format)
{
    switch (format) {
    case PIX_FMT_YUV420P10LE:
        return SourceLayout{false, 0};
    case PIX_FMT_P010LE:
        return SourceLayout{true, 6};
    default:
        return std::nullopt;
    }
}

// Kr and Kb of the non-constant-luminance matrices the table's road decodes itself, as zimg's
// matrix tables give them.
std::optional<std::pair<double, double>> LumaWeights(std::int32_t matrix)
{
    switch (matrix) {
    case Conf::Matrix::BT709:
        return std::pair{0.2126, 0.0722};
    case Conf::Matrix::BT470BG:
    case Conf::Matrix::SMPTE170M:
        return std::pair{0.299, 0.114};
    case Conf::Matrix::BT2020NCL:
        return std::pair{0.2627, 0.0593};
    default:
        return std::nullopt;
    }
}

// Y'CbCr to R'G'B' on the normalised planes (Y' in [0, 1], Cb and Cr in [-0.5, 0.5]).
HdrLut::Matrix DecodingMatrix(double kr, double kb)
{
    const double kg = 1.0 - kr - kb;
    const auto f = [](double v) { return static_cast<float>(v); };
    return {1.0f,
            0.0f,
            f(2 * (1 - kr)), // R'
            1.0f,
            f(-2 * kb * (1 - kb) / kg),
            f(-2 * kr * (1 - kr) / kg), // G'
            1.0f,
            f(2 * (1 - kb)),
            0.0f}; // B'
}

// What a frame's rows share.
struct LutJob {
    const Proc::IDataVideo* source = nullptr;
    SourceLayout layout;
    const HdrLut* lut = nullptr;
    bool plainLoops = false;
    HdrLut::Matrix matrix{};
    // Code value to normalised: (code − offset) · scale.
    float lumaOffset = 0;
    float lumaScale = 0;
    float chromaOffset = 0;
    float chromaScale = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned chromaWidth = 0;
    unsigned chromaHeight = 0;
    std::uint8_t* target = nullptr;
    std::ptrdiff_t targetStride = 0;
};

// A band's rows of normalised Y', Cb and Cr, each the frame's width.
struct RowScratch {
    explicit RowScratch(unsigned width) : stride(RowFloats(width)), memory(AllocateFloats(5 * stride)) {}
    float* Luma() const { return memory.get(); }
    float* Cb() const { return memory.get() + stride; }
    float* Cr() const { return memory.get() + 2 * stride; }
    // Vertically interpolated chroma, half the width.
    float* HalfCb() const { return memory.get() + 3 * stride; }
    float* HalfCr() const { return memory.get() + 4 * stride; }
    std::size_t stride;
    AlignedFloats memory;
};

const std::uint16_t* Samples(const Proc::Details::PlaneTemplate<1>& plane, unsigned row)
{
    return reinterpret_cast<const std::uint16_t*>(plane.data + static_cast<std::ptrdiff_t>(row) * plane.stride);
}

// The source rows one output row reads, and where the scratch rows go.
struct RowSources {
    const std::uint16_t* luma;
    // Planar: Cb and Cr of the nearer and the other chroma row; interleaved: CbCr in cb*.
    const std::uint16_t* cbNearer;
    const std::uint16_t* cbOther;
    const std::uint16_t* crNearer;
    const std::uint16_t* crOther;
};

// Chroma as zimg's bilinear filter gives it for MPEG-2's siting (ZimgDisplay.cpp: ZIMG_CHROMA_LEFT):
// vertically centred between luma rows, so a luma row is ¾ of its nearer chroma row and ¼ of the
// other; horizontally on the even luma columns, the odd ones halfway. At the edges zimg mirrors
// the filter's taps onto the last sample, which is the edge sample repeated (zimg's
// resize/filter.cpp, compute_filter).
RowSources SourcesOf(const LutJob& job, unsigned y)
{
    const unsigned nearer = y >> 1;
    const unsigned other = (y & 1) == 0 ? (nearer == 0 ? 0 : nearer - 1) : std::min(nearer + 1, job.chromaHeight - 1);
    RowSources rows{};
    rows.luma = Samples(job.source->GetPlane(0), y);
    const Proc::Details::PlaneTemplate<1> first = job.source->GetPlane(1);
    rows.cbNearer = Samples(first, nearer);
    rows.cbOther = Samples(first, other);
    if (!job.layout.interleaved) {
        const Proc::Details::PlaneTemplate<1> second = job.source->GetPlane(2);
        rows.crNearer = Samples(second, nearer);
        rows.crOther = Samples(second, other);
    }
    return rows;
}

// Each step from sample `from` on, so that the AVX2 loops leave their ends to these.
void LumaSpan(const LutJob& job, const RowSources& rows, const RowScratch& scratch, unsigned from) noexcept
{
    const unsigned shift = job.layout.shift;
    const unsigned mask = job.layout.interleaved ? 0xFFFFu : 1023u;
    float* luma = scratch.Luma();
    for (unsigned x = from; x < job.width; ++x) {
        luma[x] = (static_cast<float>((rows.luma[x] >> shift) & mask) - job.lumaOffset) * job.lumaScale;
    }
}

void HalfChromaSpan(const LutJob& job, const RowSources& rows, const RowScratch& scratch, unsigned from) noexcept
{
    const unsigned shift = job.layout.shift;
    const unsigned mask = job.layout.interleaved ? 0xFFFFu : 1023u;
    const unsigned step = job.layout.interleaved ? 2 : 1;
    const std::uint16_t* crNearer = job.layout.interleaved ? rows.cbNearer + 1 : rows.crNearer;
    const std::uint16_t* crOther = job.layout.interleaved ? rows.cbOther + 1 : rows.crOther;
    const auto blend = [&](const std::uint16_t* nearer, const std::uint16_t* other, unsigned i) {
        const float n = static_cast<float>((nearer[step * i] >> shift) & mask);
        const float o = static_cast<float>((other[step * i] >> shift) & mask);
        return ((3.0f * n + o) * 0.25f - job.chromaOffset) * job.chromaScale;
    };
    for (unsigned i = from; i < job.chromaWidth; ++i) {
        scratch.HalfCb()[i] = blend(rows.cbNearer, rows.cbOther, i);
        scratch.HalfCr()[i] = blend(crNearer, crOther, i);
    }
}

void ExpandSpan(const LutJob& job, const RowScratch& scratch, unsigned from) noexcept
{
    const unsigned cw = job.chromaWidth;
    const unsigned inner = std::min(job.width / 2, cw - 1);
    const float* cb = scratch.HalfCb();
    const float* cr = scratch.HalfCr();
    float* fullCb = scratch.Cb();
    float* fullCr = scratch.Cr();
    for (unsigned i = from; i < inner; ++i) {
        fullCb[2 * i] = cb[i];
        fullCb[2 * i + 1] = 0.5f * (cb[i] + cb[i + 1]);
        fullCr[2 * i] = cr[i];
        fullCr[2 * i + 1] = 0.5f * (cr[i] + cr[i + 1]);
    }
    for (unsigned x = 2 * std::max(inner, from); x < job.width; ++x) {
        fullCb[x] = cb[cw - 1];
        fullCr[x] = cr[cw - 1];
    }
}

void PrepareRowPlain(const LutJob& job, const RowScratch& scratch, unsigned y) noexcept
{
    const RowSources rows = SourcesOf(job, y);
    LumaSpan(job, rows, scratch, 0);
    HalfChromaSpan(job, rows, scratch, 0);
    ExpandSpan(job, scratch, 0);
}

#if defined(OSTRIND_HDRLUT_X86)
// Eight samples as floats, from the low 10 bits or, shifted, the high.
__attribute__((target("avx2"), always_inline)) inline __m256 Codes(__m256i samples, __m128i shift,
                                                                   __m256i mask) noexcept
{
    return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(samples, shift), mask));
}

__attribute__((target("avx2"), always_inline)) inline __m256i Load8(const std::uint16_t* at) noexcept
{
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

// ¾ of the nearer chroma row and ¼ of the other, normalised, as HalfChromaSpan.
__attribute__((target("avx2"), always_inline)) inline __m256 Blend(__m256 nearer, __m256 other, __m256 offset,
                                                                   __m256 scale) noexcept
{
    const __m256 blended =
        _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(3.0f), nearer), other), _mm256_set1_ps(0.25f));
    return _mm256_mul_ps(_mm256_sub_ps(blended, offset), scale);
}

// Eight chroma samples (and the one after) into sixteen pixels, as ExpandSpan.
__attribute__((target("avx2"), always_inline)) inline void Expand8(const float* half, float* full) noexcept
{
    const __m256 here = _mm256_loadu_ps(half);
    const __m256 between = _mm256_mul_ps(_mm256_set1_ps(0.5f), _mm256_add_ps(here, _mm256_loadu_ps(half + 1)));
    // In-lane interleaving gives samples 0-1, 4-5 and 2-3, 6-7: put the lanes in order.
    const __m256 low = _mm256_unpacklo_ps(here, between);
    const __m256 high = _mm256_unpackhi_ps(here, between);
    _mm256_storeu_ps(full, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(full + 8, _mm256_permute2f128_ps(low, high, 0x31));
}

// The same steps eight samples at a time, each operation as the plain loops do it.
__attribute__((target("avx2"))) void PrepareRowAvx2(const LutJob& job, const RowScratch& scratch, unsigned y) noexcept
{
    const RowSources rows = SourcesOf(job, y);
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(job.layout.shift));
    const __m256i mask = _mm256_set1_epi32(job.layout.interleaved ? 0xFFFF : 1023);
    const __m256 lumaOffset = _mm256_set1_ps(job.lumaOffset);
    const __m256 lumaScale = _mm256_set1_ps(job.lumaScale);
    unsigned x = 0;
    for (; x + 8 <= job.width; x += 8) {
        const __m256 code = Codes(Load8(rows.luma + x), shift, mask);
        _mm256_storeu_ps(scratch.Luma() + x, _mm256_mul_ps(_mm256_sub_ps(code, lumaOffset), lumaScale));
    }
    LumaSpan(job, rows, scratch, x);

    const __m256 chromaOffset = _mm256_set1_ps(job.chromaOffset);
    const __m256 chromaScale = _mm256_set1_ps(job.chromaScale);
    unsigned i = 0;
    for (; i + 8 <= job.chromaWidth; i += 8) {
        __m256 cb;
        __m256 cr;
        if (job.layout.interleaved) {
            // Cb in the low 16 bits of each pair, Cr in the high.
            const __m256i nearer = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.cbNearer + 2 * i));
            const __m256i other = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.cbOther + 2 * i));
            const __m256i low = _mm256_set1_epi32(0xFFFF);
            cb = Blend(Codes(_mm256_and_si256(nearer, low), shift, mask),
                       Codes(_mm256_and_si256(other, low), shift, mask), chromaOffset, chromaScale);
            cr = Blend(Codes(_mm256_srli_epi32(nearer, 16), shift, mask),
                       Codes(_mm256_srli_epi32(other, 16), shift, mask), chromaOffset, chromaScale);
        } else {
            cb = Blend(Codes(Load8(rows.cbNearer + i), shift, mask), Codes(Load8(rows.cbOther + i), shift, mask),
                       chromaOffset, chromaScale);
            cr = Blend(Codes(Load8(rows.crNearer + i), shift, mask), Codes(Load8(rows.crOther + i), shift, mask),
                       chromaOffset, chromaScale);
        }
        _mm256_storeu_ps(scratch.HalfCb() + i, cb);
        _mm256_storeu_ps(scratch.HalfCr() + i, cr);
    }
    HalfChromaSpan(job, rows, scratch, i);

    const unsigned inner = std::min(job.width / 2, job.chromaWidth - 1);
    i = 0;
    for (; i + 8 <= inner; i += 8) {
        Expand8(scratch.HalfCb() + i, scratch.Cb() + 2 * i);
        Expand8(scratch.HalfCr() + i, scratch.Cr() + 2 * i);
    }
    ExpandSpan(job, scratch, i);
}
#endif

void RunRows(const LutJob& job, unsigned first, unsigned end)
{
    const RowScratch scratch(job.width);
#if defined(OSTRIND_HDRLUT_X86)
    const bool avx2 = HasAvx2() && !job.plainLoops;
#endif
    for (unsigned y = first; y < end; ++y) {
#if defined(OSTRIND_HDRLUT_X86)
        if (avx2) {
            PrepareRowAvx2(job, scratch, y);
        } else {
            PrepareRowPlain(job, scratch, y);
        }
#else
        PrepareRowPlain(job, scratch, y);
#endif
        auto* out = reinterpret_cast<std::uint32_t*>(job.target + static_cast<std::ptrdiff_t>(y) * job.targetStride);
        if (job.plainLoops) {
            job.lut->MapRowPlain(job.matrix, scratch.Luma(), scratch.Cb(), scratch.Cr(), out, job.width);
        } else {
            job.lut->MapRow(job.matrix, scratch.Luma(), scratch.Cb(), scratch.Cr(), out, job.width);
        }
    }
}

// The table's work per row weighs some times the bytes it writes, as the framework's banding counts
// cost.
constexpr std::size_t kLutCostFactor = 4;

} // namespace

bool HdrLutTakes(const Proc::IDataVideo& frame, const ZimgRequest& request)
{
    return request.light == Light::ToneMapped &&
           (request.transfer == Conf::Transfer::PQ || request.transfer == Conf::Transfer::HLG) &&
           LayoutOf(frame.GetPixelFormat()).has_value() && LumaWeights(request.matrix).has_value();
}

FramePtr DisplayThroughHdrLut(const FramePtr& frame, const ZimgRequest& request, bool plainLoops)
{
    const std::optional<SourceLayout> layout = LayoutOf(frame->GetPixelFormat());
    const std::optional<std::pair<double, double>> weights = LumaWeights(request.matrix);
    if (!layout || !weights) {
        throw std::logic_error("ForDisplay: the HDR table cannot read this frame");
    }
    const std::shared_ptr<const HdrLut> lut = HdrLut::Shared(request.transfer, request.primaries, request.peak);
    const Conf::FrameInfo& info = frame->GetFrameInfo();
    LutJob job;
    job.source = frame.get();
    job.layout = *layout;
    job.lut = lut.get();
    job.plainLoops = plainLoops;
    job.matrix = DecodingMatrix(weights->first, weights->second);
    // zimg's ranges at 10 bits: limited 64-940 and 64-960 around 512, full 0-1023.
    if (request.fullRange) {
        job.lumaScale = job.chromaScale = 1.0f / 1023.0f;
    } else {
        job.lumaOffset = 64.0f;
        job.lumaScale = 1.0f / 876.0f;
        job.chromaScale = 1.0f / 896.0f;
    }
    job.chromaOffset = 512.0f;
    job.width = info.width;
    job.height = info.height;
    job.chromaWidth = (info.width + 1) / 2;
    job.chromaHeight = (info.height + 1) / 2;

    const FramePtr display =
        Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(Conf::kSrgb, PIX_FMT_BGR0, info);
    const Proc::Details::PlaneTemplate<0> target = display->GetPlane(0);
    job.target = target.data;
    job.targetStride = static_cast<std::ptrdiff_t>(target.stride);
    if (job.width == 0 || job.height == 0) {
        return display;
    }
    // Every row reads the source's rows it needs itself: the bytes do not depend on the split.
    Core::RunInBands(job.height, 1, std::size_t{job.width} * 4 * kLutCostFactor,
                     [&job](std::size_t begin, std::size_t end) {
                         RunRows(job, static_cast<unsigned>(begin), static_cast<unsigned>(end));
                     });
    return display;
}

} // namespace Detail
} // namespace Av
} // namespace Ostrind
