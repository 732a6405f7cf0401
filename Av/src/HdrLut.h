// SPDX-License-Identifier: MIT
#pragma once

// HDR to sRGB through one table: the whole mapping that the exact road (zimg's EOTF and primaries,
// ToneCurve, sRGB's curve) gives, sampled once on a cube of nonlinear R'G'B' and interpolated per
// pixel, as GPU renderers sample a 3D texture.

#include "DisplayDetail.h"

#include <Ostrind/Proc/DataVideo.h>

#include <boost/intrusive_ptr.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Ostrind {
namespace Av {
namespace Detail {

// The mapping from PQ or HLG R'G'B' in the source's primaries (after the Y'CbCr matrix) to 8-bit
// sRGB, as a cube of Steps()³ points (denser up to 1), each point the tone-mapped linear light
// DisplayThroughZimg computes for that colour before it clips and encodes it with sRGB's curve. Any frame whose pixels
// become such R'G'B' (a Dolby Vision frame once reshaped, for instance) can go through it. Read-only once made: shared
// by every band and every frame of the same tags and peak.
class HdrLut {
public:
    // Points per axis: 64 steps over [0, 1], where pictures are (enough that the kinks of clipping
    // out-of-gamut colours and the knee of the tone curve stay within a level or two), then steps
    // of 1/16 up to Top(), where Y'CbCr codes that no R'G'B' colour gives land (chroma interpolated
    // across a saturated edge, saturated chroma on bright luma): zimg maps those too, PQ up to the
    // 1.5 where its own table ends, HLG on. 73³ points for PQ, 85³ for HLG, of 8 bytes.
    static constexpr unsigned kStepsToOne = 64;
    static constexpr unsigned kStepsAboveOne = 16; // per unit

    // transfer: Conf::Transfer::PQ or HLG; primaries: the source's (settled) code; peak in cd/m².
    // Built with zimg and ToneCurve as the exact road builds its graph. Throws std::bad_alloc, and
    // ZimgRefusal where zimg cannot convert these tags.
    HdrLut(std::int32_t transfer, std::int32_t primaries, double peak);

    // The table for these tags and peak, built on first use and kept with the last few.
    static std::shared_ptr<const HdrLut> Shared(std::int32_t transfer, std::int32_t primaries, double peak);

    // How a row's three input planes become R'G'B': R' = m[0] a + m[1] b + m[2] c, and so on by
    // rows; for Y'CbCr (a = Y', b = Cb, c = Cr, Cb and Cr centred on 0) its decoding matrix, for
    // R'G'B' the identity.
    using Matrix = std::array<float, 9>;

    // count pixels into 4-byte B, G, R, 255 (bgr0). R'G'B' outside [0, Top()] is clipped onto the cube.
    // Uses AVX2 where the processor has it; the plain loop gives the same bytes.
    void MapRow(const Matrix& m, const float* a, const float* b, const float* c, std::uint32_t* out,
                unsigned count) const noexcept;
    // The plain loop alone, for tests that hold the two against each other.
    void MapRowPlain(const Matrix& m, const float* a, const float* b, const float* c, std::uint32_t* out,
                     unsigned count) const noexcept;

    // The largest R'G'B' value of the cube, and its points per axis.
    float Top() const noexcept { return m_top; }
    unsigned Steps() const noexcept { return m_steps; }

private:
    float m_top = 1.5f;
    unsigned m_steps = 0;
    // Entry (r · steps + g) · steps + b: blue, green, red and 0 in 16-bit lanes (HdrLut.cpp).
    std::vector<std::uint64_t> m_table;
    // sRGB's 8-bit levels at steps of 1/16384 of linear light.
    std::vector<std::uint8_t> m_encode;
};

// Whether the table's road can show this frame under this request: 10-bit 4:2:0 (yuv420p10le, p010le)
// Y'CbCr with a non-constant-luminance matrix, PQ or HLG tone-mapped.
bool HdrLutTakes(const Proc::IDataVideo& frame, const ZimgRequest& request);

// The frame as DisplayThroughZimg shows it (bgr0 tagged sRGB, the frame's size and aspect), through
// the table, chroma interpolated as zimg interpolates it, in bands on the framework's workers.
// Only for frames HdrLutTakes.
// plainLoops: the plain loops even where the processor has AVX2, for tests that hold the two
// against each other (the same bytes).
boost::intrusive_ptr<Proc::IDataVideo> DisplayThroughHdrLut(const boost::intrusive_ptr<Proc::IDataVideo>& frame,
                                                            const ZimgRequest& request, bool plainLoops = false);

} // namespace Detail
} // namespace Av
} // namespace Ostrind
