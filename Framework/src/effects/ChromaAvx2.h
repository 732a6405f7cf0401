// SPDX-License-Identifier: MIT
#pragma once

// The AVX2 step of the 8-bit chroma interpolation (see ChromaUpsampler), shared by the step that
// writes full-width chroma rows and the fused row that decodes the pixels straight from registers.
// x86 only; the functions need a processor with AVX2.

#if defined(__x86_64__) || defined(__i386__)
#include <cstdint>
#include <immintrin.h>

namespace Ostrind {
namespace Proc {
namespace Effects {
namespace Avx2 {

// 3 × nearer + other for 16 samples, from the low or high half of each 128-bit lane: the pairs
// interleaved and multiplied by 3 and 1 at once (at most 1020, no saturation).
__attribute__((target("avx2"))) inline __m256i Weigh(__m256i nearer, __m256i other, bool high) noexcept
{
    const __m256i weights = _mm256_set1_epi16(0x0103);
    return _mm256_maddubs_epi16(high ? _mm256_unpackhi_epi8(nearer, other) : _mm256_unpacklo_epi8(nearer, other),
                                weights);
}

__attribute__((target("avx2"))) inline __m256i Load(const std::uint8_t* at) noexcept
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// 64 interpolated pixels of one channel, in the lane order unpacking leaves them: `first` holds
// pixels 0-15 and 32-47, `second` 16-31 and 48-63.
struct ChromaBlock {
    __m256i first;
    __m256i second;
};

// Shifts right and packs to bytes, signed for centred values.
template <bool centred>
__attribute__((target("avx2"))) inline __m256i Shift(__m256i value, int bits) noexcept
{
    return centred ? _mm256_srai_epi16(value, bits) : _mm256_srli_epi16(value, bits);
}

template <bool centred>
__attribute__((target("avx2"))) inline __m256i Pack(__m256i low, __m256i high) noexcept
{
    return centred ? _mm256_packs_epi16(low, high) : _mm256_packus_epi16(low, high);
}

// Samples i to i + 31, and the one after them, into 64 pixels. Each pixel as the plain code has
// it: even pixels (here + 2) >> 2, odd ones (here + next + 4) >> 3, here = 3 × nearer + other.
// centred: minus 128 as signed bytes, for the decode; 512 and 1024 are multiples of 4 and 8, so
// the offset comes through each rounding whole.
template <bool centred = false>
__attribute__((target("avx2"))) inline ChromaBlock InterpolateBlock(const std::uint8_t* nearer,
                                                                    const std::uint8_t* other, int i) noexcept
{
    const __m256i two = _mm256_set1_epi16(centred ? 2 - 4 * 128 : 2);
    const __m256i four = _mm256_set1_epi16(centred ? 4 - 8 * 128 : 4);
    const __m256i n0 = Load(nearer + i);
    const __m256i o0 = Load(other + i);
    const __m256i n1 = Load(nearer + i + 1);
    const __m256i o1 = Load(other + i + 1);
    // Unpacking and packing both work within 128-bit lanes, so the samples keep their order.
    const __m256i hereLow = Weigh(n0, o0, false);
    const __m256i hereHigh = Weigh(n0, o0, true);
    const __m256i nextLow = Weigh(n1, o1, false);
    const __m256i nextHigh = Weigh(n1, o1, true);
    const __m256i even = Pack<centred>(Shift<centred>(_mm256_add_epi16(hereLow, two), 2),
                                       Shift<centred>(_mm256_add_epi16(hereHigh, two), 2));
    const __m256i odd = Pack<centred>(Shift<centred>(_mm256_add_epi16(_mm256_add_epi16(hereLow, nextLow), four), 3),
                                      Shift<centred>(_mm256_add_epi16(_mm256_add_epi16(hereHigh, nextHigh), four), 3));
    return {_mm256_unpacklo_epi8(even, odd), _mm256_unpackhi_epi8(even, odd)};
}

} // namespace Avx2
} // namespace Effects
} // namespace Proc
} // namespace Ostrind
#endif
