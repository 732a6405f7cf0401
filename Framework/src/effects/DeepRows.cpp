// SPDX-License-Identifier: MIT
#include "DeepRows.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Guards the AVX2 functions and the calls to them; where it is undefined, both public functions
// start at 0 and their plain loops do the whole row.
#define OSTRIND_DEEP_X86 1
#endif

namespace Ostrind {
namespace Proc {
namespace Effects {

namespace {

// Pixels [begin, width) one at a time; each operation as the general loops do it (no fused
// multiply-add: the library is built for plain x86-64, and the AVX2 code below has none either).
float Blend(const ChromaRows& rows, int i) noexcept
{
    const float a = rows.nearer[i];
    return a + (rows.other[i] - a) * rows.weight;
}

// Finishes a row from pixel `begin`, or does all of it when `begin` is 0. With pixels to write,
// chromaWidth must be at least 1, since the last sample is read for each of them.
void RowTail(const std::uint16_t* luma, const ChromaRows& cb, const ChromaRows& cr, int begin, int width,
             int chromaWidth, const DeepRowWeights& k, std::uint32_t* pixels) noexcept
{
    // Chroma samples with both a whole pixel pair and a following sample. Width 10 with 5 samples
    // gives min(5, 4) = 4: pixels 0 to 7 interpolate, 8 and 9 take sample 4.
    const int inner = std::min(width / 2, chromaWidth - 1);
    const auto level = [](float value) {
        // Clamping first keeps the level within 0 to 255, so its shifted bits cannot spill into a
        // neighbouring byte of the pixel.
        const float clamped = std::min(std::max(value, 0.0f), 1.0f);
        return static_cast<std::uint32_t>(static_cast<int>(clamped * 255.0f + 0.5f));
    };
    for (int x = begin; x < width; ++x) {
        std::uint16_t raw = 0;
        // Copying the bytes asks no 2-byte alignment of the row, just as the vector code loads it
        // unaligned.
        std::memcpy(&raw, luma + x, sizeof raw);
        // With shift 6 and mask 1023, a raw 0x8000 gives 512 before scaling.
        const float y = static_cast<float>((static_cast<unsigned>(raw) >> k.shift) & k.mask) * k.scale + k.offset;
        float u = Blend(cb, chromaWidth - 1);
        float v = Blend(cr, chromaWidth - 1);
        if (x < 2 * inner) {
            // Pixel 5 gives i = 2 and is odd, so it takes the mean of samples 2 and 3; the test
            // above keeps i + 1 inside the row.
            const int i = x / 2;
            u = x % 2 == 0 ? Blend(cb, i) : 0.5f * (Blend(cb, i) + Blend(cb, i + 1));
            v = x % 2 == 0 ? Blend(cr, i) : 0.5f * (Blend(cr, i) + Blend(cr, i + 1));
        }
        const float red = y + k.crToR * v;
        const float green = y + k.cbToG * u + k.crToG * v;
        const float blue = y + k.cbToB * u;
        // With shifts 16, 8, 0 and 24 the pixel is 0xFFRRGGBB as a number. The 255 is unsigned
        // because shifting a signed one by 24 would reach the sign bit.
        pixels[x] = level(red) << k.shifts[0] | level(green) << k.shifts[1] | level(blue) << k.shifts[2] |
                    std::uint32_t{255} << k.shifts[3];
    }
}

#if defined(OSTRIND_DEEP_X86)
bool HasAvx2() noexcept
{
    // The processor is asked once. The target attributes let AVX2 code into a plain x86 build, so
    // those functions may run only after this says yes; elsewhere they would stop on an illegal
    // instruction.
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}

// Samples i to i + 7 blended between the two rows.
__attribute__((target("avx2"))) inline __m256 Blend8(const ChromaRows& rows, int i, __m256 weight) noexcept
{
    const __m256 a = _mm256_loadu_ps(rows.nearer + i);
    return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(rows.other + i), a), weight));
}

// Sixteen pixels of one chroma channel from samples i to i + 8: even pixels on a sample, odd ones
// the mean of theirs and the next.
struct Widened {
    __m256 first;
    __m256 second;
};

// Reads nine samples, i to i + 8: the second blend starts one later to give the last odd pixel its
// neighbour. The caller must keep i + 8 inside the row.
__attribute__((target("avx2"))) inline Widened Widen(const ChromaRows& rows, int i, __m256 weight) noexcept
{
    const __m256 here = Blend8(rows, i, weight);
    const __m256 odd = _mm256_mul_ps(_mm256_set1_ps(0.5f), _mm256_add_ps(here, Blend8(rows, i + 1, weight)));
    // Within lanes: samples 0, 1 and 4, 5 with their odd pixels, then 2, 3 and 6, 7.
    const __m256 low = _mm256_unpacklo_ps(here, odd);
    const __m256 high = _mm256_unpackhi_ps(here, odd);
    // 0x20 joins the two low lanes, samples 0 to 3 with their odd pixels, and 0x31 the two high
    // lanes, samples 4 to 7, which restores pixel order.
    return {_mm256_permute2f128_ps(low, high, 0x20), _mm256_permute2f128_ps(low, high, 0x31)};
}

__attribute__((target("avx2"))) inline __m256i Level(__m256 value) noexcept
{
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    // Truncates, as the cast in RowTail does. A value of 0.2 gives 51.5 and so 51; a rounding
    // conversion would make it 52.
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(clamped, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

// The row's constants, and eight pixels from their luma samples and chroma.
struct RowKernel {
    // The shift intrinsics take a count known only at run time from the low bits of a 128-bit
    // register, hence this type here and for the three positions below.
    __m128i shift;
    __m256i mask;
    __m256 scale;
    __m256 offset;
    __m256 crToR;
    __m256 cbToG;
    __m256 crToG;
    __m256 cbToB;
    __m128i redAt;
    __m128i greenAt;
    __m128i blueAt;
    __m256i fourth;

    __attribute__((target("avx2"))) explicit RowKernel(const DeepRowWeights& k) noexcept
        : shift(_mm_cvtsi32_si128(k.shift)), mask(_mm256_set1_epi32(static_cast<int>(k.mask))),
          scale(_mm256_set1_ps(k.scale)), offset(_mm256_set1_ps(k.offset)), crToR(_mm256_set1_ps(k.crToR)),
          cbToG(_mm256_set1_ps(k.cbToG)), crToG(_mm256_set1_ps(k.crToG)), cbToB(_mm256_set1_ps(k.cbToB)),
          redAt(_mm_cvtsi32_si128(k.shifts[0])), greenAt(_mm_cvtsi32_si128(k.shifts[1])),
          blueAt(_mm_cvtsi32_si128(k.shifts[2])),
          fourth(_mm256_set1_epi32(static_cast<int>(std::uint32_t{255} << k.shifts[3])))
    {
    }

    __attribute__((target("avx2"))) void Pixels(const std::uint16_t* luma, __m256 u, __m256 v,
                                                std::uint32_t* pixels) const noexcept
    {
        // Zero extension keeps samples from 0x8000 up positive, so the shift and the signed
        // conversion to float give the same value as the unsigned code in RowTail.
        const __m256i samples = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma)));
        const __m256 y = _mm256_add_ps(
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(samples, shift), mask)), scale), offset);
        const __m256 red = _mm256_add_ps(y, _mm256_mul_ps(crToR, v));
        // Added left to right as in RowTail. Float addition is not associative, so another
        // grouping could change the last bit and with it a level.
        const __m256 green = _mm256_add_ps(_mm256_add_ps(y, _mm256_mul_ps(cbToG, u)), _mm256_mul_ps(crToG, v));
        const __m256 blue = _mm256_add_ps(y, _mm256_mul_ps(cbToB, u));
        const __m256i pixel = _mm256_or_si256(
            _mm256_or_si256(_mm256_sll_epi32(Level(red), redAt), _mm256_sll_epi32(Level(green), greenAt)),
            _mm256_or_si256(_mm256_sll_epi32(Level(blue), blueAt), fourth));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels), pixel);
    }
};

// Sixteen pixels per step while their chroma pairs lie inside the row; returns the pixels done.
__attribute__((target("avx2"))) int RowAvx2(const std::uint16_t* luma, const ChromaRows& cb, const ChromaRows& cr,
                                            int width, int chromaWidth, const DeepRowWeights& k,
                                            std::uint32_t* pixels) noexcept
{
    const __m256 cbWeight = _mm256_set1_ps(cb.weight);
    const __m256 crWeight = _mm256_set1_ps(cr.weight);
    // The same bound as in RowTail, so both agree on where interpolation ends.
    const int inner = std::min(width / 2, chromaWidth - 1);
    const RowKernel kernel(k);
    int x = 0;
    // Widen reads up to sample x / 2 + 8, which must not pass `inner`. For width 32 with 16
    // samples, inner is 15: the step at 0 runs, the one at 16 does not, and RowTail gets pixels 16
    // to 31.
    for (; x / 2 + 8 <= inner && x + 16 <= width; x += 16) {
        const Widened u = Widen(cb, x / 2, cbWeight);
        const Widened v = Widen(cr, x / 2, crWeight);
        kernel.Pixels(luma + x, u.first, v.first, pixels + x);
        kernel.Pixels(luma + x + 8, u.second, v.second, pixels + x + 8);
    }
    return x;
}

__attribute__((target("avx2"))) int NormaliseAvx2(const std::uint16_t* raw, int count, int shift, unsigned mask,
                                                  float scale, float offset, float* into) noexcept
{
    const __m128i by = _mm_cvtsi32_si128(shift);
    const __m256i bits = _mm256_set1_epi32(static_cast<int>(mask));
    const __m256 times = _mm256_set1_ps(scale);
    const __m256 plus = _mm256_set1_ps(offset);
    int x = 0;
    // Whole groups of eight only, so nothing past `count` is read or written: a count of 20
    // returns 16 and leaves four samples to the caller's loop.
    for (; x + 8 <= count; x += 8) {
        const __m256i samples = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + x)));
        // Samples of at most 16 bits convert to float alike as signed or unsigned.
        _mm256_storeu_ps(
            into + x,
            _mm256_add_ps(
                _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(samples, by), bits)), times), plus));
    }
    return x;
}
#endif

} // namespace

void NormaliseSamples(const std::uint16_t* raw, int count, int shift, unsigned mask, float scale, float offset,
                      float* into) noexcept
{
    int x = 0;
#if defined(OSTRIND_DEEP_X86)
    if (HasAvx2()) {
        x = NormaliseAvx2(raw, count, shift, mask, scale, offset, into);
    }
#endif
    // Continues where the vector code stopped; a count of 0 writes nothing.
    for (; x < count; ++x) {
        into[x] = static_cast<float>((static_cast<unsigned>(raw[x]) >> shift) & mask) * scale + offset;
    }
}

void DeepYuvRowToPixels(const std::uint16_t* luma, const ChromaRows& cb, const ChromaRows& cr, int width,
                        int chromaWidth, const DeepRowWeights& weights, std::uint32_t* pixels) noexcept
{
    int done = 0;
#if defined(OSTRIND_DEEP_X86)
    if (HasAvx2()) {
        done = RowAvx2(luma, cb, cr, width, chromaWidth, weights, pixels);
    }
#endif
    // Always called: it handles the end of the row, where there is no next chroma sample, and does
    // nothing when done equals width.
    RowTail(luma, cb, cr, done, width, chromaWidth, weights, pixels);
}

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
