// SPDX-License-Identifier: MIT
#include "FusedYuvRows.h"

#include "ChromaAvx2.h"
#include "ChromaRows.h"

#include <libyuv/convert_argb.h>
#include <libyuv/row.h>

#include <cstddef>
#include <cstdlib>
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
    // centred: the chroma comes minus 128 already.
    template <bool centred>
    __attribute__((target("avx2"))) void Decode(__m256i luma, __m256i chroma, __m256i& b, __m256i& g,
                                                __m256i& r) const noexcept
    {
        const __m256i uv = centred ? chroma : _mm256_sub_epi8(chroma, _mm256_set1_epi8(static_cast<char>(0x80)));
        const __m256i y = _mm256_add_epi16(_mm256_mulhi_epu16(luma, yGain), yBias);
        b = _mm256_srai_epi16(_mm256_adds_epi16(y, _mm256_maddubs_epi16(toB, uv)), 6);
        g = _mm256_srai_epi16(_mm256_subs_epi16(y, _mm256_maddubs_epi16(toG, uv)), 6);
        r = _mm256_srai_epi16(_mm256_adds_epi16(y, _mm256_maddubs_epi16(toR, uv)), 6);
    }

    // 32 pixels whose luma and chroma bytes lie alike in the three registers: the low 128-bit
    // lanes' 16 pixels go to `low`, the high lanes' to `high`, 64 bytes each.
    template <bool centred>
    __attribute__((target("avx2"))) void Pixels(__m256i luma, __m256i first, __m256i second, std::uint8_t* low,
                                                std::uint8_t* high) const noexcept
    {
        // Unpacking within lanes keeps luma and chroma of a pixel in the same 16-bit lane.
        __m256i bLow, gLow, rLow, bHigh, gHigh, rHigh;
        Decode<centred>(_mm256_unpacklo_epi8(luma, luma), _mm256_unpacklo_epi8(first, second), bLow, gLow, rLow);
        Decode<centred>(_mm256_unpackhi_epi8(luma, luma), _mm256_unpackhi_epi8(first, second), bHigh, gHigh, rHigh);
        // Packing undoes the unpacking: each lane's 16 pixels in order again, clamped to 0-255.
        // Then groups of 4 pixels moved so that the unpacking below leaves 8 pixels in order in
        // each register: the low lane's pixels 0-3 and 4-7 in the first, 8-11 and 12-15 in the
        // second, the high lane's likewise.
        const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        const __m256i b = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(bLow, bHigh), order);
        const __m256i g = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(gLow, gHigh), order);
        const __m256i r = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(rLow, rHigh), order);
        const __m256i opaque = _mm256_set1_epi8(static_cast<char>(0xff));
        const __m256i bgLow = _mm256_unpacklo_epi8(b, g);
        const __m256i bgHigh = _mm256_unpackhi_epi8(b, g);
        const __m256i raLow = _mm256_unpacklo_epi8(r, opaque);
        const __m256i raHigh = _mm256_unpackhi_epi8(r, opaque);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(low), _mm256_unpacklo_epi16(bgLow, raLow));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(low + 32), _mm256_unpackhi_epi16(bgLow, raLow));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(high), _mm256_unpacklo_epi16(bgHigh, raHigh));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(high + 32), _mm256_unpackhi_epi16(bgHigh, raHigh));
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
            Pixels<false>(Avx2::Load(y + x), Avx2::Load(c1 + x), Avx2::Load(c2 + x), out + 4 * x, out + 4 * x + 64);
        }
        std::memcpy(pixels, out, 4 * bytes);
    }
};

// The last `count` samples of a row's four chroma rows with the last sample once more after them:
// the plain code repeats the last sample for its odd pixel, and a block reading this "next"
// sample gives that pixel without a tail loop.
template <int count>
struct EndSamples {
    alignas(64) std::uint8_t samples[4][count + 16];
    ChromaSource first;
    ChromaSource second;

    EndSamples(const ChromaSource& from1, const ChromaSource& from2, int begin) noexcept
        : first{samples[0], samples[1]}, second{samples[2], samples[3]}
    {
        const std::uint8_t* const rows[4] = {from1.nearer, from1.other, from2.nearer, from2.other};
        for (int r = 0; r < 4; ++r) {
            std::memcpy(samples[r], rows[r] + begin, count);
            samples[r][count] = samples[r][count - 1];
        }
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
    const Avx2::ChromaBlock c1 = Avx2::InterpolateBlock<true>(first.nearer, first.other, i);
    const Avx2::ChromaBlock c2 = Avx2::InterpolateBlock<true>(second.nearer, second.other, i);
    const std::uint8_t* const y = luma + 2 * i;
    std::uint8_t* const out = pixels + 8 * static_cast<std::ptrdiff_t>(i);
    decoder.Pixels<true>(LumaSpread(y), c1.first, c2.first, out, out + 4 * 32);
    decoder.Pixels<true>(LumaSpread(y + 16), c1.second, c2.second, out + 4 * 16, out + 4 * 48);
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
    // An even width ends on the last sample's odd pixel: one block over the last 32 samples.
    if (width % 2 == 0 && chromaWidth >= 32 && i < chromaWidth) {
        const int begin = chromaWidth - 32;
        const EndSamples<32> end(first, second, begin);
        Block(decoder, luma + 2 * begin, end.first, end.second, 0, pixels + 8 * static_cast<std::ptrdiff_t>(begin));
        return;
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
        decoder.Pixels<false>(Avx2::Load(luma + x), Avx2::Load(first + x), Avx2::Load(second + x), pixels + 4 * x,
                              pixels + 4 * x + 64);
    }
    for (; x < width; x += 64) {
        const int count = width - x < 64 ? width - x : 64;
        decoder.Short(luma + x, first + x, second + x, pixels + 4 * x, count);
    }
}

// The same row in 512-bit registers: four 128-bit lanes where the AVX2 row has two, each doing
// what a lane does there, so the bytes are the same.
__attribute__((target("avx512bw"))) inline __m512i Load512(const std::uint8_t* at) noexcept
{
    return _mm512_loadu_si512(at);
}

__attribute__((target("avx512bw"))) inline __m512i Weigh512(__m512i nearer, __m512i other, bool high) noexcept
{
    const __m512i weights = _mm512_set1_epi16(0x0103);
    return _mm512_maddubs_epi16(high ? _mm512_unpackhi_epi8(nearer, other) : _mm512_unpacklo_epi8(nearer, other),
                                weights);
}

// 128-bit lanes of two registers: the lanes of `a` and then `b` numbered 0-3 and 4-7. Through
// vpermt2q: GCC 12 warns of an uninitialised read in the lane-shuffle intrinsic's undefined start.
template <int L0, int L1, int L2, int L3>
__attribute__((target("avx512bw"))) inline __m512i Lanes(__m512i a, __m512i b) noexcept
{
    const __m512i index =
        _mm512_setr_epi64(2 * L0, 2 * L0 + 1, 2 * L1, 2 * L1 + 1, 2 * L2, 2 * L2 + 1, 2 * L3, 2 * L3 + 1);
    return _mm512_permutex2var_epi64(a, index, b);
}

// 128 interpolated pixels of one channel from samples i to i + 63 and the one after: `first`
// holds pixels 0-15, 32-47, 64-79 and 96-111, `second` the 16 after each (Avx2::InterpolateBlock
// with four lanes).
struct WideChroma {
    __m512i first;
    __m512i second;
};

// Centred (minus 128, as the decode takes chroma) in the same steps: 512 and 1024 are multiples
// of 4 and 8, so the offset comes through each rounding whole, and the results fit signed bytes.
__attribute__((target("avx512bw"))) inline WideChroma InterpolateWide(const std::uint8_t* nearer,
                                                                      const std::uint8_t* other, int i) noexcept
{
    const __m512i two = _mm512_set1_epi16(2 - 4 * 128);
    const __m512i four = _mm512_set1_epi16(4 - 8 * 128);
    const __m512i n0 = Load512(nearer + i);
    const __m512i o0 = Load512(other + i);
    const __m512i n1 = Load512(nearer + i + 1);
    const __m512i o1 = Load512(other + i + 1);
    const __m512i hereLow = Weigh512(n0, o0, false);
    const __m512i hereHigh = Weigh512(n0, o0, true);
    const __m512i nextLow = Weigh512(n1, o1, false);
    const __m512i nextHigh = Weigh512(n1, o1, true);
    const __m512i even = _mm512_packs_epi16(_mm512_srai_epi16(_mm512_add_epi16(hereLow, two), 2),
                                            _mm512_srai_epi16(_mm512_add_epi16(hereHigh, two), 2));
    const __m512i odd =
        _mm512_packs_epi16(_mm512_srai_epi16(_mm512_add_epi16(_mm512_add_epi16(hereLow, nextLow), four), 3),
                           _mm512_srai_epi16(_mm512_add_epi16(_mm512_add_epi16(hereHigh, nextHigh), four), 3));
    return {_mm512_unpacklo_epi8(even, odd), _mm512_unpackhi_epi8(even, odd)};
}

struct WideDecoder {
    __m512i toB;
    __m512i toG;
    __m512i toR;
    __m512i yGain;
    __m512i yBias;

    __attribute__((target("avx512bw"))) static __m512i Broadcast(const void* at) noexcept
    {
        // Through memory: GCC 12 takes the undefined start of the broadcast and insert intrinsics
        // for an uninitialised read.
        alignas(64) std::uint8_t twice[64];
        std::memcpy(twice, at, 32);
        std::memcpy(twice + 32, at, 32);
        return _mm512_load_si512(twice);
    }

    __attribute__((target("avx512bw"))) explicit WideDecoder(const libyuv::YuvConstants& k) noexcept
        : toB(Broadcast(k.kUVToB)), toG(Broadcast(k.kUVToG)), toR(Broadcast(k.kUVToR)), yGain(Broadcast(k.kYToRgb)),
          yBias(Broadcast(k.kYBiasToRgb))
    {
    }

    // centred: the chroma comes minus 128 already.
    template <bool centred>
    __attribute__((target("avx512bw"))) void Decode(__m512i luma, __m512i chroma, __m512i& b, __m512i& g,
                                                    __m512i& r) const noexcept
    {
        const __m512i uv = centred ? chroma : _mm512_sub_epi8(chroma, _mm512_set1_epi8(static_cast<char>(0x80)));
        const __m512i y = _mm512_add_epi16(_mm512_mulhi_epu16(luma, yGain), yBias);
        b = _mm512_srai_epi16(_mm512_adds_epi16(y, _mm512_maddubs_epi16(toB, uv)), 6);
        g = _mm512_srai_epi16(_mm512_subs_epi16(y, _mm512_maddubs_epi16(toG, uv)), 6);
        r = _mm512_srai_epi16(_mm512_adds_epi16(y, _mm512_maddubs_epi16(toR, uv)), 6);
    }

    // 64 pixels whose luma and chroma bytes lie alike in the three registers; lane q's 16 pixels
    // go to pixels + 4 × (q × spacing), 64 bytes each.
    template <bool centred>
    __attribute__((target("avx512bw"))) void Pixels(__m512i luma, __m512i first, __m512i second, std::uint8_t* pixels,
                                                    int spacing) const noexcept
    {
        __m512i bLow, gLow, rLow, bHigh, gHigh, rHigh;
        Decode<centred>(_mm512_unpacklo_epi8(luma, luma), _mm512_unpacklo_epi8(first, second), bLow, gLow, rLow);
        Decode<centred>(_mm512_unpackhi_epi8(luma, luma), _mm512_unpackhi_epi8(first, second), bHigh, gHigh, rHigh);
        // Each lane's 16 pixels in order again, clamped to 0-255; then the 4 × 4 groups of 4 pixels
        // transposed, so that the unpacking below leaves each lane's pixels in one register.
        // vpermt2d of a register with itself: see Lanes for why not vpermd.
        const __m512i transpose = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        const __m512i b = _mm512_packus_epi16(bLow, bHigh);
        const __m512i g = _mm512_packus_epi16(gLow, gHigh);
        const __m512i r = _mm512_packus_epi16(rLow, rHigh);
        const __m512i bt = _mm512_permutex2var_epi32(b, transpose, b);
        const __m512i gt = _mm512_permutex2var_epi32(g, transpose, g);
        const __m512i rt = _mm512_permutex2var_epi32(r, transpose, r);
        const __m512i opaque = _mm512_set1_epi8(static_cast<char>(0xff));
        const __m512i bgLow = _mm512_unpacklo_epi8(bt, gt);
        const __m512i bgHigh = _mm512_unpackhi_epi8(bt, gt);
        const __m512i raLow = _mm512_unpacklo_epi8(rt, opaque);
        const __m512i raHigh = _mm512_unpackhi_epi8(rt, opaque);
        // The 16 pixels of the first lane, then the second, third and fourth.
        const std::ptrdiff_t step = 4 * static_cast<std::ptrdiff_t>(spacing);
        _mm512_storeu_si512(pixels, _mm512_unpacklo_epi16(bgLow, raLow));
        _mm512_storeu_si512(pixels + step, _mm512_unpackhi_epi16(bgLow, raLow));
        _mm512_storeu_si512(pixels + 2 * step, _mm512_unpacklo_epi16(bgHigh, raHigh));
        _mm512_storeu_si512(pixels + 3 * step, _mm512_unpackhi_epi16(bgHigh, raHigh));
    }
};

// Pixels 2i to 2i + 127 from chroma samples i to i + 64.
__attribute__((target("avx512bw"))) inline void WideBlock(const WideDecoder& decoder, const std::uint8_t* luma,
                                                          const ChromaSource& first, const ChromaSource& second, int i,
                                                          std::uint8_t* pixels) noexcept
{
    const WideChroma c1 = InterpolateWide(first.nearer, first.other, i);
    const WideChroma c2 = InterpolateWide(second.nearer, second.other, i);
    const std::uint8_t* const y = luma + 2 * i;
    const __m512i low = Load512(y);
    const __m512i high = Load512(y + 64);
    // Luma in the chroma registers' order: lanes 0 and 2 of each half for the first register.
    const __m512i lumaFirst = Lanes<0, 2, 4, 6>(low, high);
    const __m512i lumaSecond = Lanes<1, 3, 5, 7>(low, high);
    std::uint8_t* const out = pixels + 8 * static_cast<std::ptrdiff_t>(i);
    decoder.Pixels<true>(lumaFirst, c1.first, c2.first, out, 32);
    decoder.Pixels<true>(lumaSecond, c1.second, c2.second, out + 4 * 16, 32);
}

__attribute__((target("avx512bw"))) void FusedRowAvx512(const std::uint8_t* luma, const ChromaSource& first,
                                                        const ChromaSource& second,
                                                        const libyuv::YuvConstants& constants, std::uint8_t* pixels,
                                                        int width) noexcept
{
    const WideDecoder decoder(constants);
    const int chromaWidth = (width + 1) / 2;
    int i = 0;
    for (; i + 64 < chromaWidth && 2 * i + 128 <= width; i += 64) {
        WideBlock(decoder, luma, first, second, i, pixels);
    }
    if (width % 2 == 0 && chromaWidth >= 64 && i < chromaWidth) {
        const int begin = chromaWidth - 64;
        const EndSamples<64> end(first, second, begin);
        WideBlock(decoder, luma + 2 * begin, end.first, end.second, 0, pixels + 8 * static_cast<std::ptrdiff_t>(begin));
        return;
    }
    const int last = chromaWidth - 65;
    if (last >= 0 && last + 64 > i) {
        WideBlock(decoder, luma, first, second, last, pixels);
        i = last + 64;
    }
    // The rest in the AVX2 row: each pixel depends on its own samples only, so starting there gives
    // the bytes of the whole row.
    if (2 * i < width) {
        FusedRowAvx2(luma + 2 * i, {first.nearer + i, first.other + i}, {second.nearer + i, second.other + i},
                     constants, pixels + 8 * static_cast<std::ptrdiff_t>(i), width - 2 * i);
    }
}

__attribute__((target("avx512bw"))) void I444RowAvx512(const std::uint8_t* luma, const std::uint8_t* first,
                                                       const std::uint8_t* second,
                                                       const libyuv::YuvConstants& constants, std::uint8_t* pixels,
                                                       int width) noexcept
{
    const WideDecoder decoder(constants);
    int x = 0;
    for (; x + 64 <= width; x += 64) {
        decoder.Pixels<false>(Load512(luma + x), Load512(first + x), Load512(second + x), pixels + 4 * x, 16);
    }
    if (x < width) {
        I444RowAvx2(luma + x, first + x, second + x, constants, pixels + 4 * x, width - x);
    }
}

// Whether the check below is told to find libyuv decoding otherwise: the one way to see, with the
// libyuv this build has, that the converter then leaves the rows out and still writes the right
// bytes (its tests run once so). Read once, at the first conversion that could use the rows.
bool ProbeToldToDiffer() noexcept
{
    const char* const value = std::getenv("OSTRIND_LIBYUV_PROBE");
    return value != nullptr && std::strcmp(value, "differ") == 0;
}

// Whether libyuv, as loaded, decodes a probe row as the rows here do: they copy the arithmetic of
// the libyuv they were built against, and read its constants in the layout of that libyuv's
// row.h, a private header whose layout a later libyuv may change (the package's version says
// nothing of it); another one may also round or saturate otherwise. Its public I444ToARGBMatrix is
// the reference. Codes at the cube's corners and spread over it, through blocks and the short
// tail, for every constant set the converter uses.
bool DecodesAsLibyuv(FusedVectors vectors) noexcept
{
    const bool toldToDiffer = ProbeToldToDiffer();
    constexpr int kWidth = 2 * 64 + 45;
    std::uint8_t y[kWidth];
    std::uint8_t u[kWidth];
    std::uint8_t v[kWidth];
    for (int i = 0; i < kWidth; ++i) {
        const bool corner = i < 8;
        y[i] = static_cast<std::uint8_t>(corner ? (i & 1) * 255 : (i * 97) & 255);
        u[i] = static_cast<std::uint8_t>(corner ? ((i >> 1) & 1) * 255 : (i * 61 + 13) & 255);
        v[i] = static_cast<std::uint8_t>(corner ? ((i >> 2) & 1) * 255 : (i * 23 + 200) & 255);
    }
    for (const libyuv::YuvConstants* constants :
         {&libyuv::kYuvI601Constants, &libyuv::kYuvJPEGConstants, &libyuv::kYuvH709Constants,
          &libyuv::kYvuF709Constants, &libyuv::kYuv2020Constants, &libyuv::kYvuV2020Constants}) {
        std::uint8_t expected[4 * kWidth];
        std::uint8_t actual[4 * kWidth];
        if (libyuv::I444ToARGBMatrix(y, kWidth, u, kWidth, v, kWidth, expected, 4 * kWidth, constants, kWidth, 1) !=
            0) {
            return false;
        }
        if (toldToDiffer) {
            expected[4 * (kWidth - 1)] ^= 1;
        }
        FusedI444RowToArgb(vectors, y, u, v, *constants, actual, kWidth);
        if (std::memcmp(expected, actual, sizeof expected) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

bool RunsFusedRows(FusedVectors vectors) noexcept
{
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0 && DecodesAsLibyuv(FusedVectors::Avx2);
    static const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") != 0 &&
                               __builtin_cpu_supports("avx512bw") != 0 && DecodesAsLibyuv(FusedVectors::Avx512);
    return vectors == FusedVectors::Avx512 ? avx512 : avx2;
}

bool HasFusedYuvRows() noexcept
{
    return RunsFusedRows(FusedVectors::Avx2);
}

void FusedYuvRowToArgb(FusedVectors vectors, const std::uint8_t* luma, const ChromaSource& first,
                       const ChromaSource& second, const libyuv::YuvConstants& constants, std::uint8_t* pixels,
                       int width) noexcept
{
    if (vectors == FusedVectors::Avx512) {
        FusedRowAvx512(luma, first, second, constants, pixels, width);
    } else {
        FusedRowAvx2(luma, first, second, constants, pixels, width);
    }
}

void FusedYuvRowToArgb(const std::uint8_t* luma, const ChromaSource& first, const ChromaSource& second,
                       const libyuv::YuvConstants& constants, std::uint8_t* pixels, int width) noexcept
{
    static const FusedVectors widest = RunsFusedRows(FusedVectors::Avx512) ? FusedVectors::Avx512 : FusedVectors::Avx2;
    FusedYuvRowToArgb(widest, luma, first, second, constants, pixels, width);
}

void FusedI444RowToArgb(FusedVectors vectors, const std::uint8_t* luma, const std::uint8_t* first,
                        const std::uint8_t* second, const libyuv::YuvConstants& constants, std::uint8_t* pixels,
                        int width) noexcept
{
    if (vectors == FusedVectors::Avx512) {
        I444RowAvx512(luma, first, second, constants, pixels, width);
    } else {
        I444RowAvx2(luma, first, second, constants, pixels, width);
    }
}

#else

bool RunsFusedRows(FusedVectors) noexcept
{
    return false;
}

bool HasFusedYuvRows() noexcept
{
    return false;
}

void FusedYuvRowToArgb(FusedVectors, const std::uint8_t*, const ChromaSource&, const ChromaSource&,
                       const libyuv::YuvConstants&, std::uint8_t*, int) noexcept
{
}

void FusedYuvRowToArgb(const std::uint8_t*, const ChromaSource&, const ChromaSource&, const libyuv::YuvConstants&,
                       std::uint8_t*, int) noexcept
{
}

void FusedI444RowToArgb(FusedVectors, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                        const libyuv::YuvConstants&, std::uint8_t*, int) noexcept
{
}

#endif

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
