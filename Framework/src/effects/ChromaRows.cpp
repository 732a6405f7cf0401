// SPDX-License-Identifier: MIT
#include "ChromaRows.h"

#include "ChromaAvx2.h"

#include <libyuv/planar_functions.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Builds the SSE2 and AVX2 loops below; on other processors InterpolateTail does the whole row
// from sample 0.
#define OSTRIND_CHROMA_X86 1
#endif

namespace Ostrind {
namespace Proc {
namespace Effects {

namespace {

// One channel: `width` samples from two rows of `chromaWidth`. Each sample's 3 × nearer + other
// is four times its vertical interpolation; even pixels take their own, odd ones the mean of theirs
// and the next, one rounding for both steps. Samples [begin, chromaWidth) in plain code; the SIMD
// loops below give the same bytes for the samples before.
void InterpolateTail(const std::uint8_t* nearer, const std::uint8_t* other, int begin, int chromaWidth,
                     std::uint8_t* out, int width) noexcept
{
    for (int i = begin; i < chromaWidth; ++i) {
        const unsigned here = 3u * nearer[i] + other[i];
        // The last sample has none after it: its odd pixel repeats it.
        const unsigned next = i + 1 < chromaWidth ? 3u * nearer[i + 1] + other[i + 1] : here;
        out[2 * i] = static_cast<std::uint8_t>((here + 2) >> 2);
        if (2 * i + 1 < width) {
            out[2 * i + 1] = static_cast<std::uint8_t>((here + next + 4) >> 3);
        }
    }
}

#if defined(OSTRIND_CHROMA_X86)
// 32 samples from i, and the one after them, into 64 pixels.
__attribute__((target("avx2"))) inline void InterpolateBlockAvx2(const std::uint8_t* nearer, const std::uint8_t* other,
                                                                 int i, std::uint8_t* out) noexcept
{
    const Avx2::ChromaBlock block = Avx2::InterpolateBlock(nearer, other, i);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i),
                        _mm256_permute2x128_si256(block.first, block.second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i + 32),
                        _mm256_permute2x128_si256(block.first, block.second, 0x31));
}

// 32 samples into 64 pixels per step, then once more over the last 32 samples that have one after
// them (pixels already written get the same bytes again); returns the samples done.
__attribute__((target("avx2"))) int InterpolateAvx2(const std::uint8_t* nearer, const std::uint8_t* other,
                                                    int chromaWidth, std::uint8_t* out, int width) noexcept
{
    int i = 0;
    for (; i + 32 < chromaWidth && 2 * i + 64 <= width; i += 32) {
        InterpolateBlockAvx2(nearer, other, i, out);
    }
    const int last = chromaWidth - 33;
    if (last >= 0 && last + 32 > i && 2 * last + 64 <= width) {
        InterpolateBlockAvx2(nearer, other, last, out);
        i = last + 32;
    }
    return i;
}

// 16 samples into 32 pixels per step with SSE2, which every x86-64 has.
int InterpolateSse2(const std::uint8_t* nearer, const std::uint8_t* other, int begin, int chromaWidth,
                    std::uint8_t* out, int width) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    const __m128i four = _mm_set1_epi16(4);
    auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    auto weigh = [](__m128i near16, __m128i other16) {
        return _mm_add_epi16(_mm_add_epi16(near16, _mm_add_epi16(near16, near16)), other16);
    };
    // Goes on where the AVX2 loop stopped, or from 0 without it. After AVX2 at most one step is
    // left here, since fewer than 33 samples remain.
    int i = begin;
    for (; i + 16 < chromaWidth && 2 * i + 32 <= width; i += 16) {
        const __m128i n0 = load(nearer + i);
        const __m128i o0 = load(other + i);
        const __m128i n1 = load(nearer + i + 1);
        const __m128i o1 = load(other + i + 1);
        const __m128i hereLow = weigh(_mm_unpacklo_epi8(n0, zero), _mm_unpacklo_epi8(o0, zero));
        const __m128i hereHigh = weigh(_mm_unpackhi_epi8(n0, zero), _mm_unpackhi_epi8(o0, zero));
        const __m128i nextLow = weigh(_mm_unpacklo_epi8(n1, zero), _mm_unpacklo_epi8(o1, zero));
        const __m128i nextHigh = weigh(_mm_unpackhi_epi8(n1, zero), _mm_unpackhi_epi8(o1, zero));
        const __m128i even = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(hereLow, two), 2),
                                              _mm_srli_epi16(_mm_add_epi16(hereHigh, two), 2));
        const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hereLow, nextLow), four), 3),
                                             _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hereHigh, nextHigh), four), 3));
        // A 128-bit register is a single lane, so the two halves are already in pixel order and
        // need no permute.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(even, odd));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(even, odd));
    }
    return i;
}

bool HasAvx2() noexcept
{
    // The processor is asked once, on the first call; a local static is initialised safely even
    // when several threads get here together.
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}
#endif

} // namespace

void InterpolateChromaRow(const std::uint8_t* nearer, const std::uint8_t* other, int chromaWidth, std::uint8_t* out,
                          int width) noexcept
{
    int done = 0;
#if defined(OSTRIND_CHROMA_X86)
    if (HasAvx2()) {
        done = InterpolateAvx2(nearer, other, chromaWidth, out, width);
    }
    done = InterpolateSse2(nearer, other, done, chromaWidth, out, width);
#endif
    InterpolateTail(nearer, other, done, chromaWidth, out, width);
}

ChromaRowPair ChromaRowsOf(std::size_t lumaRow, std::size_t chromaRows) noexcept
{
    // Each chroma row serves two luma rows, the upper one leaning on the chroma row above and the
    // lower one on the row below. Luma row 3 gives {1, 2} and row 4 gives {2, 1}. At the top and
    // bottom edges the nearer row stands in for the absent one, so the 3 + 1 weights return its
    // own values: with 3 chroma rows, row 0 gives {0, 0} and row 5 gives {2, 2}.
    const std::size_t nearer = lumaRow / 2;
    if (lumaRow % 2 == 0) {
        return {nearer, nearer == 0 ? 0 : nearer - 1};
    }
    return {nearer, nearer + 1 < chromaRows ? nearer + 1 : nearer};
}

// The chroma width rounds up, so an odd last pixel has a sample: width 5 gives 3 samples and 12
// bytes of m_split. As m_split is sized from m_chromaWidth, that member must stay declared before
// it in the class.
ChromaUpsampler::ChromaUpsampler(int width)
    : m_width(width), m_chromaWidth((width + 1) / 2), m_split(4 * static_cast<std::size_t>(m_chromaWidth)),
      m_u(static_cast<std::size_t>(width)), m_v(static_cast<std::size_t>(width))
{
}

void ChromaUpsampler::FromPlanar(const std::uint8_t* uNearer, const std::uint8_t* uOther, const std::uint8_t* vNearer,
                                 const std::uint8_t* vOther)
{
    InterpolateChromaRow(uNearer, uOther, m_chromaWidth, m_u.data(), m_width);
    InterpolateChromaRow(vNearer, vOther, m_chromaWidth, m_v.data(), m_width);
}

void ChromaUpsampler::FromInterleaved(const std::uint8_t* nearer, const std::uint8_t* other, bool vFirst)
{
    // m_split is cut into four runs of m_chromaWidth bytes: first and second channel of the nearer
    // row, then of the other row.
    std::uint8_t* const firstNearer = m_split.data();
    std::uint8_t* const secondNearer = firstNearer + m_chromaWidth;
    std::uint8_t* const firstOther = secondNearer + m_chromaWidth;
    std::uint8_t* const secondOther = firstOther + m_chromaWidth;
    // One row is split per call, so the strides of 0 are never used to step to another row.
    libyuv::SplitUVPlane(nearer, 0, firstNearer, 0, secondNearer, 0, m_chromaWidth, 1);
    libyuv::SplitUVPlane(other, 0, firstOther, 0, secondOther, 0, m_chromaWidth, 1);
    // Only the order of the arguments changes, so U ends up in m_u and V in m_v for either byte
    // order.
    if (vFirst) {
        FromPlanar(secondNearer, secondOther, firstNearer, firstOther);
    } else {
        FromPlanar(firstNearer, firstOther, secondNearer, secondOther);
    }
}

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
