// SPDX-License-Identifier: MIT
#include "ChromaRows.h"

namespace Ostrind {
namespace Proc {
namespace Effects {

namespace {

// Sums of 3 × nearer + other (four times the vertically interpolated sample) into full-width
// samples: even pixels take their own sum, odd ones the mean of theirs and the next, one rounding
// for both steps. `step` and `offset` pick one channel out of interleaved sums.
void Widen(const std::uint16_t* sums, int step, int offset, int chromaWidth, std::uint8_t* out, int width) noexcept
{
    const std::uint16_t* s = sums + offset;
    const int pairs = width / 2;
    // Every pair but a last one that has no next sample: a plain loop the compiler vectorises.
    const int inner = pairs < chromaWidth ? pairs : chromaWidth - 1;
    for (int i = 0; i < inner; ++i) {
        const unsigned here = s[i * step];
        const unsigned next = s[(i + 1) * step];
        out[2 * i] = static_cast<std::uint8_t>((here + 2) >> 2);
        out[2 * i + 1] = static_cast<std::uint8_t>((here + next + 4) >> 3);
    }
    for (int i = inner; i < chromaWidth; ++i) {
        const std::uint8_t last = static_cast<std::uint8_t>((s[i * step] + 2u) >> 2);
        out[2 * i] = last;
        if (2 * i + 1 < width) {
            out[2 * i + 1] = last;
        }
    }
}

} // namespace

ChromaRowPair ChromaRowsOf(std::size_t lumaRow, std::size_t chromaRows) noexcept
{
    const std::size_t nearer = lumaRow / 2;
    if (lumaRow % 2 == 0) {
        return {nearer, nearer == 0 ? 0 : nearer - 1};
    }
    return {nearer, nearer + 1 < chromaRows ? nearer + 1 : nearer};
}

ChromaUpsampler::ChromaUpsampler(int width)
    : m_width(width), m_chromaWidth((width + 1) / 2), m_sums(2 * static_cast<std::size_t>(m_chromaWidth)),
      m_u(static_cast<std::size_t>(width)), m_v(static_cast<std::size_t>(width))
{
}

void ChromaUpsampler::FromPlanar(const std::uint8_t* uNearer, const std::uint8_t* uOther, const std::uint8_t* vNearer,
                                 const std::uint8_t* vOther)
{
    std::uint16_t* const uSums = m_sums.data();
    std::uint16_t* const vSums = uSums + m_chromaWidth;
    for (int i = 0; i < m_chromaWidth; ++i) {
        uSums[i] = static_cast<std::uint16_t>(3 * uNearer[i] + uOther[i]);
        vSums[i] = static_cast<std::uint16_t>(3 * vNearer[i] + vOther[i]);
    }
    Widen(uSums, 1, 0, m_chromaWidth, m_u.data(), m_width);
    Widen(vSums, 1, 0, m_chromaWidth, m_v.data(), m_width);
}

void ChromaUpsampler::FromInterleaved(const std::uint8_t* nearer, const std::uint8_t* other, bool vFirst)
{
    std::uint16_t* const sums = m_sums.data();
    for (int i = 0; i < 2 * m_chromaWidth; ++i) {
        sums[i] = static_cast<std::uint16_t>(3 * nearer[i] + other[i]);
    }
    Widen(sums, 2, vFirst ? 1 : 0, m_chromaWidth, m_u.data(), m_width);
    Widen(sums, 2, vFirst ? 0 : 1, m_chromaWidth, m_v.data(), m_width);
}

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
