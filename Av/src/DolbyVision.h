// SPDX-License-Identifier: MIT
#pragma once

// Dolby Vision's RPU applied on the CPU: a frame coded in IPT-PQ-c2 (profile 5), or a base layer
// the RPU reshapes (8.1, 8.4), brought back to linear BT.2020 light as the RPU describes it.

extern "C" {
#include <libavutil/dovi_meta.h>
#include <libavutil/frame.h>
}

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace Ostrind {
namespace Av {
namespace Detail {

// A frame's RPU as FFmpeg's HEVC decoder parsed it (AV_FRAME_DATA_DOVI_METADATA), copied out of
// the frame: the parts of FFmpeg's structures this FFmpeg knows.
struct DoviRpu {
    AVDOVIRpuDataHeader header{};
    AVDOVIDataMapping mapping{};
    AVDOVIColorMetadata color{};
};

// The RPU of a decoded frame; null where it has none. Throws std::bad_alloc.
std::shared_ptr<const DoviRpu> DoviRpuOf(const AVFrame& frame);

// The profile an RPU's header implies, as FFmpeg's parser guesses it where no container says: 5
// (a full-range base layer with no enhancement), 8 (a base layer of its own), 7 (two layers, 12
// bits), 4, or 0 where the header says none of them.
int DoviProfileOf(const AVDOVIRpuDataHeader& header) noexcept;

// Whether the RPU's curves change a code value: false where each component is one identity piece
// (what 8.1 and 8.4 streams often carry), whose RPU brings back the base layer as it is.
bool DoviReshapes(const DoviRpu& rpu) noexcept;

// The peak the RPU says the source has (source_max_pq), in cd/m²; empty where it says 0.
std::optional<double> DoviSourcePeak(const DoviRpu& rpu) noexcept;

// Pixels a row is mapped in at a time: each step a loop over them that the compiler vectorises.
inline constexpr unsigned kChunkSize = 256;

// The RPU of one frame made a per-pixel mapping: reshaping curves (a table per component where
// its pieces are polynomials; MMR pieces computed from all three components), the YCC-to-LMS'
// matrix and offsets, PQ's EOTF, and the LMS-to-RGB matrix (BT.2020's, as libplacebo's
// pl_shader_decode_color takes Dolby Vision's output: src/shaders/colorspace.c), followed by
// `toTarget` on linear BT.2020 light. Immutable once made: shared by the bands of a frame.
class DoviMapping {
public:
    // toTarget (row-major) takes linear BT.2020 light into the light the rows are to hold, in the
    // units zimg's PQ curve gives the LMS in.
    DoviMapping(const DoviRpu& rpu, const std::array<double, 9>& toTarget);

    // One row of full-range float samples of the base layer, as zimg gives them in YUV (y in
    // [0, 1], u and v centred on 0, each (code - 2^(bits - 1)) / (2^bits - 1)), reshaped and
    // mapped in place into PQ-coded LMS (L'M'S'), which zimg's PQ curve then decodes.
    void ToPqLms(float* y, float* u, float* v, unsigned count) const noexcept;

    // Linear LMS into the light the rows are to hold, through the RPU's
    // LMS matrix, BT.2020's and toTarget.
    void FromLms(const float* l, const float* m, const float* s, float* red, float* green, float* blue,
                 unsigned count) const noexcept;

private:
    struct Component {
        // Pivots, in the base layer's normalised code values.
        std::vector<float> pivots;
        // Polynomial pieces only: the curve as a table over [0, 1].
        std::vector<float> table;
        // Each piece's coefficients: polynomial (c0, c1, c2) or MMR (constant, then 7 per order).
        std::vector<std::array<float, 22>> pieces;
        std::vector<int> mmrOrder; // 0 for a polynomial piece
        float low = 0.0f;
        float high = 1.0f;
    };

    float Reshape(const Component& component, float s, const float sig[3]) const noexcept;
    // One component of up to kChunkSize pixels reshaped, from the three components' samples.
    void ReshapeChunk(std::size_t c, const float (*sig)[kChunkSize], float* out, unsigned n) const noexcept;

    std::array<Component, 3> m_components;
    std::array<float, 9> m_yccToLms{};
    std::array<float, 3> m_offset{};
    std::array<float, 9> m_lmsToTarget{};
    float m_chromaCentre = 0.5f;
};

} // namespace Detail
} // namespace Av
} // namespace Ostrind
