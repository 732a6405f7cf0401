// SPDX-License-Identifier: MIT
#pragma once

// The converter's commonest deep-colour row in one pass: 4:2:0 or 4:2:2 YUV in 16-bit
// little-endian containers (yuv420p10le, P010, ...) to 4-byte packed RGB without alpha. The same
// float operations in the same order as the general row loops (normalise, widen the chroma,
// matrix, round to levels, pack), so that the bytes are theirs on every machine; AVX2 where the
// processor has it, plain code otherwise.

#include <array>
#include <cstdint>

namespace Ostrind {
namespace Proc {
namespace Effects {

struct DeepRowWeights {
    // Luma as ((sample >> shift) & mask) × scale + offset.
    int shift;
    unsigned mask;
    float scale;
    float offset;
    // R = Y + crToR·Cr, G = Y + cbToG·Cb + crToG·Cr, B = Y + cbToB·Cb.
    float crToR;
    float cbToG;
    float crToG;
    float cbToB;
    // Where red, green, blue and the fourth byte (255) go in the pixel, in bits.
    std::array<int, 4> shifts;
};

// One chroma row of `chromaWidth` normalised values between two rows as read: `weight` of the way
// from `nearer` to `other` (the same row with weight 0 where there is nothing to blend).
struct ChromaRows {
    const float* nearer;
    const float* other;
    float weight;
};

// One row: `width` luma samples and the chroma rows, co-sited with the even pixels, odd pixels
// midway to the next sample and the pixels past the last pair on the last sample.
void DeepYuvRowToPixels(const std::uint16_t* luma, const ChromaRows& cb, const ChromaRows& cr, int width,
                        int chromaWidth, const DeepRowWeights& weights, std::uint32_t* pixels) noexcept;

// ((raw >> shift) & mask) × scale + offset for `count` samples.
void NormaliseSamples(const std::uint16_t* raw, int count, int shift, unsigned mask, float scale, float offset,
                      float* into) noexcept;

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
