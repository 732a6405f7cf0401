// SPDX-License-Identifier: MIT
#include "FusedYuvRows.h"

#include "ChromaAvx2.h"
#include "ChromaRows.h"

#include <libyuv/row.h>

#include <cstddef>
#include <cstring>

// libyuv lays its constants out per processor family; the rows here read the x86 layout.
#if defined(__x86_64__) || defined(__i386__)
#define OSTRIND_FUSED_X86 1
#endif

namespace Ostrind {
namespace Proc {
namespace Effects {

#if defined(OSTRIND_FUSED_X86)
namespace {

// libyuv's constants in registers: per output channel the (first, second) chroma weight byte
// pairs, then the luma gain and bias.
struct Decoder {
    __m256i toB;
    __m256i toG;
    __m256i toR;
    __m256i yGain;
    __m256i yBias;

    __attribute__((target("avx2"))) explicit Decoder(const libyuv::YuvConstants& k) noexcept
        : toB(Avx2::Load(k.kUVToB)), toG(Avx2::Load(k.kUVToG)), toR(Avx2::Load(k.kUVToR)),
          yGain(Avx2::Load(reinterpret_cast<const std::uint8_t*>(k.kYToRgb))),
          yBias(Avx2::Load(reinterpret_cast<const std::uint8_t*>(k.kYBiasToRgb)))
    {
    }

    // 16 pixels in 16-bit lanes: luma as y × 0x0101, chroma as (first, second) byte pairs. The
    // operations of libyuv's AVX2 row in its order, saturating where it saturates.
    __attribute__((target("avx2"))) void Decode(__m256i luma, __m256i chroma, __m256i& b, __m256i& g,
                                                __m256i& r) const noexcept
    {
        const __m256i uv = _mm256_sub_epi8(chroma, _mm256_set1_epi8(static_cast<char>(0x80)));
        const __m256i y = _mm256_add_epi16(_mm256_mulhi_epu16(luma, yGain), yBias);
        b = _mm256_srai_epi16(_mm256_adds_epi16(y, _mm256_maddubs_epi16(toB, uv)), 6);
        g = _mm256_srai_epi16(_mm256_subs_epi16(y, _mm256_maddubs_epi16(toG, uv)), 6);
        r = _mm256_srai_epi16(_mm256_adds_epi16(y, _mm256_maddubs_epi16(toR, uv)), 6);
    }

    // 32 pixels whose luma and chroma bytes lie alike in the three registers: the low 128-bit
    // lanes' 16 pixels go to `low`, the high lanes' to `high`, 64 bytes each.
    __attribute__((target("avx2"))) void Pixels(__m256i luma, __m256i first, __m256i second, std::uint8_t* low,
                                                std::uint8_t* high) const noexcept
    {
        // Unpacking within lanes keeps luma and chroma of a pixel in the same 16-bit lane.
        __m256i bLow, gLow, rLow, bHigh, gHigh, rHigh;
        Decode(_mm256_unpacklo_epi8(luma, luma), _mm256_unpacklo_epi8(first, second), bLow, gLow, rLow);
        Decode(_mm256_unpackhi_epi8(luma, luma), _mm256_unpackhi_epi8(first, second), bHigh, gHigh, rHigh);
        // Packing undoes the unpacking: each lane's 16 pixels in order again, clamped to 0-255.
        const __m256i b = _mm256_packus_epi16(bLow, bHigh);
        const __m256i g = _mm256_packus_epi16(gLow, gHigh);
        const __m256i r = _mm256_packus_epi16(rLow, rHigh);
        const __m256i opaque = _mm256_set1_epi8(static_cast<char>(0xff));
        const __m256i bgLow = _mm256_unpacklo_epi8(b, g);
        const __m256i bgHigh = _mm256_unpackhi_epi8(b, g);
        const __m256i raLow = _mm256_unpacklo_epi8(r, opaque);
        const __m256i raHigh = _mm256_unpackhi_epi8(r, opaque);
        // Pixels 0-3, 4-7, 8-11, 12-15 of each lane.
        const __m256i p0 = _mm256_unpacklo_epi16(bgLow, raLow);
        const __m256i p1 = _mm256_unpackhi_epi16(bgLow, raLow);
        const __m256i p2 = _mm256_unpacklo_epi16(bgHigh, raHigh);
        const __m256i p3 = _mm256_unpackhi_epi16(bgHigh, raHigh);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(low), _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(low + 32), _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(high), _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(high + 32), _mm256_permute2x128_si256(p2, p3, 0x31));
    }

    // Up to 64 pixels from full-width rows, through aligned scratch so that nothing past the row
    // is read or written.
    __attribute__((target("avx2"))) void Short(const std::uint8_t* luma, const std::uint8_t* first,
                                               const std::uint8_t* second, std::uint8_t* pixels,
                                               int count) const noexcept
    {
        alignas(32) std::uint8_t y[64] = {};
        alignas(32) std::uint8_t c1[64] = {};
        alignas(32) std::uint8_t c2[64] = {};
        alignas(32) std::uint8_t out[4 * 64];
        const auto bytes = static_cast<std::size_t>(count);
        std::memcpy(y, luma, bytes);
        std::memcpy(c1, first, bytes);
        std::memcpy(c2, second, bytes);
        for (int x = 0; x < count; x += 32) {
            Pixels(Avx2::Load(y + x), Avx2::Load(c1 + x), Avx2::Load(c2 + x), out + 4 * x, out + 4 * x + 64);
        }
        std::memcpy(pixels, out, 4 * bytes);
    }
};

// Luma for the pixels of a chroma block's register (see Avx2::ChromaBlock): 16 pixels from
// `at`, then 16 from 32 pixels on.
__attribute__((target("avx2"))) inline __m256i LumaSpread(const std::uint8_t* at) noexcept
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32)), 1);
}

// Pixels 2i to 2i + 63 from chroma samples i to i + 32.
__attribute__((target("avx2"))) inline void Block(const Decoder& decoder, const std::uint8_t* luma,
                                                  const ChromaSource& first, const ChromaSource& second, int i,
                                                  std::uint8_t* pixels) noexcept
{
    const Avx2::ChromaBlock c1 = Avx2::InterpolateBlock(first.nearer, first.other, i);
    const Avx2::ChromaBlock c2 = Avx2::InterpolateBlock(second.nearer, second.other, i);
    const std::uint8_t* const y = luma + 2 * i;
    std::uint8_t* const out = pixels + 8 * static_cast<std::ptrdiff_t>(i);
    decoder.Pixels(LumaSpread(y), c1.first, c2.first, out, out + 4 * 32);
    decoder.Pixels(LumaSpread(y + 16), c1.second, c2.second, out + 4 * 16, out + 4 * 48);
}

__attribute__((target("avx2"))) void FusedRowAvx2(const std::uint8_t* luma, const ChromaSource& first,
                                                  const ChromaSource& second, const libyuv::YuvConstants& constants,
                                                  std::uint8_t* pixels, int width) noexcept
{
    const Decoder decoder(constants);
    const int chromaWidth = (width + 1) / 2;
    int i = 0;
    // A block needs the sample after its 32 for its last odd pixel.
    for (; i + 32 < chromaWidth && 2 * i + 64 <= width; i += 32) {
        Block(decoder, luma, first, second, i, pixels);
    }
    // Once more over the last 32 samples that have one after them (pixels already written get the
    // same bytes again), leaving at most two pixels.
    const int last = chromaWidth - 33;
    if (last >= 0 && last + 32 > i) {
        Block(decoder, luma, first, second, last, pixels);
        i = last + 32;
    }
    // The rest (the whole row below 65 pixels): its chroma as the two-step route makes it.
    const int tail = width - 2 * i;
    if (tail > 0) {
        alignas(32) std::uint8_t c1[64];
        alignas(32) std::uint8_t c2[64];
        InterpolateChromaRow(first.nearer + i, first.other + i, chromaWidth - i, c1, tail);
        InterpolateChromaRow(second.nearer + i, second.other + i, chromaWidth - i, c2, tail);
        decoder.Short(luma + 2 * i, c1, c2, pixels + 8 * static_cast<std::ptrdiff_t>(i), tail);
    }
}

__attribute__((target("avx2"))) void I444RowAvx2(const std::uint8_t* luma, const std::uint8_t* first,
                                                 const std::uint8_t* second, const libyuv::YuvConstants& constants,
                                                 std::uint8_t* pixels, int width) noexcept
{
    const Decoder decoder(constants);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        decoder.Pixels(Avx2::Load(luma + x), Avx2::Load(first + x), Avx2::Load(second + x), pixels + 4 * x,
                       pixels + 4 * x + 64);
    }
    for (; x < width; x += 64) {
        const int count = width - x < 64 ? width - x : 64;
        decoder.Short(luma + x, first + x, second + x, pixels + 4 * x, count);
    }
}

} // namespace

bool HasFusedYuvRows() noexcept
{
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}

void FusedYuvRowToArgb(const std::uint8_t* luma, const ChromaSource& first, const ChromaSource& second,
                       const libyuv::YuvConstants& constants, std::uint8_t* pixels, int width) noexcept
{
    FusedRowAvx2(luma, first, second, constants, pixels, width);
}

void FusedI444RowToArgb(const std::uint8_t* luma, const std::uint8_t* first, const std::uint8_t* second,
                        const libyuv::YuvConstants& constants, std::uint8_t* pixels, int width) noexcept
{
    I444RowAvx2(luma, first, second, constants, pixels, width);
}

#else

bool HasFusedYuvRows() noexcept
{
    return false;
}

void FusedYuvRowToArgb(const std::uint8_t*, const ChromaSource&, const ChromaSource&, const libyuv::YuvConstants&,
                       std::uint8_t*, int) noexcept
{
}

void FusedI444RowToArgb(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const libyuv::YuvConstants&,
                        std::uint8_t*, int) noexcept
{
}

#endif

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
