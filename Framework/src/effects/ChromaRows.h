// SPDX-License-Identifier: MIT
#pragma once

// Subsampled 8-bit chroma brought to one sample per pixel, one output row at a time, for the
// converter's libyuv routes: each row is made from the source alone, so a band of rows gives the
// same bytes as the whole frame.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Ostrind {
namespace Proc {
namespace Effects {

// The two chroma rows a luma row of 4:2:0 is interpolated from: the nearer, weighed 3, and the
// other one, weighed 1 (MPEG-2 siting puts a chroma row midway between two luma rows). The same
// row twice at the top and bottom edges.
struct ChromaRowPair {
    std::size_t nearer;
    std::size_t other;
};
ChromaRowPair ChromaRowsOf(std::size_t lumaRow, std::size_t chromaRows) noexcept;

// One channel of the interpolation below: `width` pixels from two rows of `chromaWidth`
// ((width + 1) / 2) samples, `nearer` weighed 3 and `other` 1.
void InterpolateChromaRow(const std::uint8_t* nearer, const std::uint8_t* other, int chromaWidth, std::uint8_t* out,
                          int width) noexcept;

// Full-width U and V rows for one luma row, interpolated between the chroma samples around each
// pixel: vertically 3:1 from the two rows a ChromaRowPair names (for 4:2:2 both are the same
// row), horizontally co-sited with the even pixels, odd pixels halfway to the next sample, the
// last one repeated. Rounded once, to the nearest. Owns its scratch; one per band, never shared
// between threads.
class ChromaUpsampler {
public:
    explicit ChromaUpsampler(int width);

    // From separate U and V rows of (width + 1) / 2 samples.
    void FromPlanar(const std::uint8_t* uNearer, const std::uint8_t* uOther, const std::uint8_t* vNearer,
                    const std::uint8_t* vOther);
    // From interleaved rows of (width + 1) / 2 pairs, U first or V first.
    void FromInterleaved(const std::uint8_t* nearer, const std::uint8_t* other, bool vFirst);

    const std::uint8_t* U() const noexcept { return m_u.data(); }
    const std::uint8_t* V() const noexcept { return m_v.data(); }
    // Row strides of U() and V(), for libyuv's 4:4:4 routines.
    int Stride() const noexcept { return m_width; }

private:
    int m_width;
    int m_chromaWidth;
    std::vector<std::uint8_t> m_split; // interleaved rows split into U and V
    std::vector<std::uint8_t> m_u;
    std::vector<std::uint8_t> m_v;
};

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
