// SPDX-License-Identifier: MIT
#pragma once

// The converter's commonest 8-bit row in one pass: a row of 4:2:0 or 4:2:2 YUV to 4-byte pixels
// with the chroma interpolated in registers, writing the pixels once and no chroma rows between.
// The bytes are those of the two steps it replaces: ChromaUpsampler's interpolation, then
// libyuv's I444ToARGBMatrix with the same constants (its AVX2 row's arithmetic, lane for lane).
// AVX2 and AVX-512: callers keep the two steps for processors with neither.

#include <cstdint>

namespace libyuv {
struct YuvConstants;
} // namespace libyuv

namespace Ostrind {
namespace Proc {
namespace Effects {

// The vector sets the rows below come in. The converter takes the widest the processor has; the
// tests run each against the others.
enum class FusedVectors { Avx2, Avx512 };

// Whether this build and processor run the rows below in `vectors`, and in any set at all: the
// processor has the set and the loaded libyuv decodes a probe row with the same bytes (its public
// I444ToARGBMatrix against these rows, which read its private constants' layout); where it does
// not, the converter takes its general route. OSTRIND_LIBYUV_PROBE=differ in the environment makes
// the probe differ, for the tests of that route. Cheap after the first call.
bool RunsFusedRows(FusedVectors vectors) noexcept;
bool HasFusedYuvRows() noexcept;

// The chroma rows a luma row is interpolated from (see ChromaRowPair): `nearer` weighed 3, `other`
// 1, (width + 1) / 2 samples each; the same row twice for 4:2:2.
struct ChromaSource {
    const std::uint8_t* nearer;
    const std::uint8_t* other;
};

// `width` pixels of B, G, R, 255 as libyuv's ARGB (for R, G, B, 255 the caller passes the planes
// exchanged with the "Yvu" constants, as for libyuv). `first` goes where libyuv takes U, `second`
// where it takes V. In the widest set RunsFusedRows allows, or in `vectors`, which the processor
// must have. Reads only the row's samples, writes only its pixels.
void FusedYuvRowToArgb(const std::uint8_t* luma, const ChromaSource& first, const ChromaSource& second,
                       const libyuv::YuvConstants& constants, std::uint8_t* pixels, int width) noexcept;
void FusedYuvRowToArgb(FusedVectors vectors, const std::uint8_t* luma, const ChromaSource& first,
                       const ChromaSource& second, const libyuv::YuvConstants& constants, std::uint8_t* pixels,
                       int width) noexcept;

// The decode alone, from full-width chroma: what libyuv's I444ToARGBMatrix writes for one row.
// The processor must have `vectors`.
void FusedI444RowToArgb(FusedVectors vectors, const std::uint8_t* luma, const std::uint8_t* first,
                        const std::uint8_t* second, const libyuv::YuvConstants& constants, std::uint8_t* pixels,
                        int width) noexcept;

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
