// SPDX-License-Identifier: MIT
#include "DolbyVision.h"

#include "ToneMap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

// GCC makes an AVX2 clone of the per-pixel loops, chosen where the processor has it. Clang 14
// makes none for member functions (it leaves their symbol undefined), so its builds, the
// sanitizers', run the plain loops.
#if defined(__GNUC__) && !defined(__clang__)
#define DOVI_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DOVI_AVX2_CLONES
#endif

namespace Ostrind {
namespace Av {
namespace Detail {

namespace {

// Dolby Vision's output is LMS in the Hunt-Pointer-Estevez sense, referred to BT.2020's primaries:
// the matrix back to BT.2020 RGB, as libplacebo hard-codes it (src/shaders/colorspace.c, the
// PL_COLOR_SYSTEM_DOLBYVISION case of pl_shader_encode_color's inverse). The RPU's own
// rgb_to_lms_matrix is applied before it.
constexpr std::array<double, 9> kLmsToBt2020 = {3.06441879,  -2.16597676, 0.10155818,  -0.65612108, 1.78554118,
                                                -0.12943749, 0.01736321,  -0.04725154, 1.03004253};

std::array<double, 9> Multiply(const std::array<double, 9>& a, const std::array<double, 9>& b)
{
    std::array<double, 9> product{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) {
                sum += a[3 * r + k] * b[3 * k + c];
            }
            product[3 * r + c] = sum;
        }
    }
    return product;
}

double Q(AVRational value)
{
    return value.den != 0 ? static_cast<double>(value.num) / value.den : 0.0;
}

// The tables are read at the nearest entry, a step of which moves a reshaped value by a 16th of a
// 10-bit code and PQ's light by under 0.1 %: far below a level of the 8-bit picture.
constexpr std::size_t kCurveSteps = 16384;

} // namespace

std::shared_ptr<const DoviRpu> DoviRpuOf(const AVFrame& frame)
{
    const AVFrameSideData* data = av_frame_get_side_data(&frame, AV_FRAME_DATA_DOVI_METADATA);
    if (data == nullptr || data->size < sizeof(AVDOVIMetadata)) {
        return nullptr;
    }
    const auto* metadata = reinterpret_cast<const AVDOVIMetadata*>(data->data);
    // The offsets FFmpeg wrote must lie inside the side data it sized for them.
    const auto inside = [&](std::size_t offset, std::size_t size) { return offset + size <= data->size; };
    if (!inside(metadata->header_offset, sizeof(AVDOVIRpuDataHeader)) ||
        !inside(metadata->mapping_offset, sizeof(AVDOVIDataMapping)) ||
        !inside(metadata->color_offset, sizeof(AVDOVIColorMetadata))) {
        return nullptr;
    }
    auto rpu = std::make_shared<DoviRpu>();
    rpu->header = *av_dovi_get_header(metadata);
    rpu->mapping = *av_dovi_get_mapping(metadata);
    rpu->color = *av_dovi_get_color(metadata);
    return rpu;
}

int DoviProfileOf(const AVDOVIRpuDataHeader& header) noexcept
{
    // The RPU's own profile field and the layers it speaks of, as FFmpeg's dovi_rpu.c reads them
    // where the container gives no configuration record.
    if (header.vdr_rpu_profile == 0) {
        return header.bl_video_full_range_flag != 0 ? 5 : 0;
    }
    if (header.vdr_rpu_profile == 1) {
        if (header.el_spatial_resampling_filter_flag != 0 && header.disable_residual_flag == 0) {
            return header.vdr_bit_depth == 12 ? 7 : 4;
        }
        return 8;
    }
    return 0;
}

bool DoviReshapes(const DoviRpu& rpu) noexcept
{
    const double unit = std::ldexp(1.0, static_cast<int>(rpu.header.coef_log2_denom));
    const int top = (1 << rpu.header.bl_bit_depth) - 1;
    for (const AVDOVIReshapingCurve& curve : rpu.mapping.curves) {
        if (curve.num_pivots != 2 || curve.mapping_idc[0] != AV_DOVI_MAPPING_POLYNOMIAL || curve.pivots[0] != 0 ||
            curve.pivots[1] != top) {
            return true;
        }
        const double c0 = static_cast<double>(curve.poly_coef[0][0]) / unit;
        const double c1 = static_cast<double>(curve.poly_coef[0][1]) / unit;
        const double c2 = curve.poly_order[0] >= 2 ? static_cast<double>(curve.poly_coef[0][2]) / unit : 0.0;
        // Within a tenth of a 10-bit code anywhere in [0, 1].
        if (std::abs(c0) + std::abs(c1 - 1.0) + std::abs(c2) > 1e-4) {
            return true;
        }
    }
    return false;
}

std::optional<double> DoviSourcePeak(const DoviRpu& rpu) noexcept
{
    if (rpu.color.source_max_pq == 0) {
        return std::nullopt;
    }
    return LuminanceOfPq(rpu.color.source_max_pq / 4095.0);
}

DoviMapping::DoviMapping(const DoviRpu& rpu, const std::array<double, 9>& toTarget)
{
    const int bits = std::clamp(static_cast<int>(rpu.header.bl_bit_depth), 8, 16);
    const double codes = std::ldexp(1.0, bits) - 1.0;
    m_chromaCentre = static_cast<float>(std::ldexp(1.0, bits - 1) / codes);
    const double coefficientUnit = std::ldexp(1.0, static_cast<int>(rpu.header.coef_log2_denom));
    for (std::size_t c = 0; c < 3; ++c) {
        const AVDOVIReshapingCurve& curve = rpu.mapping.curves[c];
        Component& component = m_components[c];
        const int pivots = std::clamp(static_cast<int>(curve.num_pivots), 2, AV_DOVI_MAX_PIECES + 1);
        for (int i = 0; i < pivots; ++i) {
            component.pivots.push_back(static_cast<float>(curve.pivots[i] / codes));
        }
        component.low = component.pivots.front();
        component.high = component.pivots.back();
        bool polynomial = true;
        for (int i = 0; i + 1 < pivots; ++i) {
            std::array<float, 22> piece{};
            if (curve.mapping_idc[i] == AV_DOVI_MAPPING_MMR) {
                polynomial = false;
                const int order = std::clamp(static_cast<int>(curve.mmr_order[i]), 1, 3);
                component.mmrOrder.push_back(order);
                piece[0] = static_cast<float>(curve.mmr_constant[i] / coefficientUnit);
                for (int j = 0; j < order; ++j) {
                    for (int k = 0; k < 7; ++k) {
                        piece[1 + 7 * j + k] = static_cast<float>(curve.mmr_coef[i][j][k] / coefficientUnit);
                    }
                }
            } else {
                component.mmrOrder.push_back(0);
                for (int k = 0; k <= std::min<int>(curve.poly_order[i], 2); ++k) {
                    piece[k] = static_cast<float>(curve.poly_coef[i][k] / coefficientUnit);
                }
            }
            component.pieces.push_back(piece);
        }
        // A curve of many polynomial pieces is a function of its component alone: tabulated, a
        // lookup a pixel. A few pieces cost less computed, vectorised, than a lookup each.
        constexpr std::size_t kComputedPieces = 4;
        if (polynomial && component.pieces.size() > kComputedPieces) {
            component.table.resize(kCurveSteps + 1);
            const float none[3] = {0, 0, 0};
            for (std::size_t i = 0; i <= kCurveSteps; ++i) {
                component.table[i] = Reshape(component, static_cast<float>(i) / kCurveSteps, none);
            }
        }
    }
    for (int i = 0; i < 9; ++i) {
        m_yccToLms[static_cast<std::size_t>(i)] = static_cast<float>(Q(rpu.color.ycc_to_rgb_matrix[i]));
    }
    for (int i = 0; i < 3; ++i) {
        m_offset[static_cast<std::size_t>(i)] = static_cast<float>(Q(rpu.color.ycc_to_rgb_offset[i]));
    }
    std::array<double, 9> rgbToLms{};
    for (int i = 0; i < 9; ++i) {
        rgbToLms[static_cast<std::size_t>(i)] = Q(rpu.color.rgb_to_lms_matrix[i]);
    }
    // The LMS and the light wanted are in the same units: the matrix is all.
    const std::array<double, 9> lmsToTarget = Multiply(toTarget, Multiply(kLmsToBt2020, rgbToLms));
    for (std::size_t i = 0; i < 9; ++i) {
        m_lmsToTarget[i] = static_cast<float>(lmsToTarget[i]);
    }
}

float DoviMapping::Reshape(const Component& component, float s, const float sig[3]) const noexcept
{
    std::size_t piece = 0;
    // The interior pivots choose the piece; the outer ones only bound the result.
    while (piece + 2 < component.pivots.size() && s >= component.pivots[piece + 1]) {
        ++piece;
    }
    const std::array<float, 22>& k = component.pieces[piece];
    float out = 0;
    const int order = component.mmrOrder[piece];
    if (order == 0) {
        out = (k[2] * s + k[1]) * s + k[0];
    } else {
        // Multivariate multiple regression over the three components and their products
        // (libplacebo's reshape_mmr, src/shaders/colorspace.c).
        float terms[7] = {
            sig[0], sig[1], sig[2], sig[0] * sig[1], sig[0] * sig[2], sig[1] * sig[2], sig[0] * sig[1] * sig[2]};
        const float first[7] = {terms[0], terms[1], terms[2], terms[3], terms[4], terms[5], terms[6]};
        out = k[0];
        for (int j = 0; j < order; ++j) {
            for (int t = 0; t < 7; ++t) {
                out += k[static_cast<std::size_t>(1 + 7 * j + t)] * terms[t];
                terms[t] *= first[t];
            }
        }
    }
    return std::min(std::max(out, component.low), component.high);
}

namespace {

// A table over [0, 1] of steps + 1 entries, read at the nearest entry.
[[gnu::always_inline]] inline float Lookup(const float* table, float steps, float value) noexcept
{
    return table[static_cast<unsigned>(std::min(std::max(value, 0.0f), 1.0f) * steps + 0.5f)];
}

// One MMR piece of the given order over a chunk, kept where the component is between low and high:
// multivariate multiple regression over the three components and their products, each raised to
// 1 .. Order (libplacebo's reshape_mmr, src/shaders/colorspace.c). Written out, with a blend
// rather than a choice, so that the loop has no branch and vectorises.
template <int Order>
[[gnu::always_inline]] inline void MmrPiece(const std::array<float, 22>& k, const float* __restrict s0,
                                            const float* __restrict s1, const float* __restrict s2,
                                            const float* __restrict own, float low, float high, float* __restrict out,
                                            unsigned n) noexcept
{
    for (unsigned x = 0; x < n; ++x) {
        const float a = s0[x];
        const float b = s1[x];
        const float c = s2[x];
        const float ab = a * b;
        const float ac = a * c;
        const float bc = b * c;
        const float abc = ab * c;
        float value = k[0] + k[1] * a + k[2] * b + k[3] * c + k[4] * ab + k[5] * ac + k[6] * bc + k[7] * abc;
        if constexpr (Order >= 2) {
            value += k[8] * a * a + k[9] * b * b + k[10] * c * c + k[11] * ab * ab + k[12] * ac * ac + k[13] * bc * bc +
                     k[14] * abc * abc;
        }
        if constexpr (Order >= 3) {
            value += k[15] * a * a * a + k[16] * b * b * b + k[17] * c * c * c + k[18] * ab * ab * ab +
                     k[19] * ac * ac * ac + k[20] * bc * bc * bc + k[21] * abc * abc * abc;
        }
        const float inside = static_cast<float>(own[x] >= low) * static_cast<float>(own[x] < high);
        out[x] += (value - out[x]) * inside;
    }
}

} // namespace

// With AVX2 where the processor has it: twice the pixels a step.
DOVI_AVX2_CLONES void DoviMapping::ReshapeChunk(std::size_t c, const float (*sig)[kChunkSize], float* out,
                                                unsigned n) const noexcept
{
    const Component& component = m_components[c];
    const float* own = sig[c];
    if (!component.table.empty()) {
        const float* table = component.table.data();
        const auto steps = static_cast<float>(kCurveSteps);
        for (unsigned x = 0; x < n; ++x) {
            out[x] = Lookup(table, steps, own[x]);
        }
        return;
    }
    // Each piece over the whole chunk, kept where the component falls between its pivots: no
    // branch per pixel. A piece none of the chunk falls in (most, in a picture's smooth areas) is
    // left out.
    const std::size_t pieces = component.pieces.size();
    float least = 0.0f;
    float most = 1.0f;
    if (pieces > 1) {
        // Eight running minima and maxima, lane by lane, so that the scan vectorises.
        float low[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        float high[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        unsigned x = 0;
        for (; x + 8 <= n; x += 8) {
            for (unsigned j = 0; j < 8; ++j) {
                low[j] = std::min(low[j], own[x + j]);
                high[j] = std::max(high[j], own[x + j]);
            }
        }
        for (; x < n; ++x) {
            low[0] = std::min(low[0], own[x]);
            high[0] = std::max(high[0], own[x]);
        }
        least = *std::min_element(low, low + 8);
        most = *std::max_element(high, high + 8);
    }
    for (unsigned x = 0; x < n; ++x) {
        out[x] = 0.0f; // each pixel's piece blends in over it
    }
    for (std::size_t i = 0; i < pieces; ++i) {
        const float low = i == 0 ? -1.0f : component.pivots[i];
        const float high = i + 1 == pieces ? 2.0f : component.pivots[i + 1];
        if (most < low || least >= high) {
            continue;
        }
        const std::array<float, 22>& k = component.pieces[i];
        if (component.mmrOrder[i] == 0) {
            for (unsigned x = 0; x < n; ++x) {
                const float s = own[x];
                const float value = (k[2] * s + k[1]) * s + k[0];
                const float inside = static_cast<float>(s >= low) * static_cast<float>(s < high);
                out[x] += (value - out[x]) * inside;
            }
            continue;
        }
        switch (component.mmrOrder[i]) {
        case 1:
            MmrPiece<1>(k, sig[0], sig[1], sig[2], own, low, high, out, n);
            break;
        case 2:
            MmrPiece<2>(k, sig[0], sig[1], sig[2], own, low, high, out, n);
            break;
        default:
            MmrPiece<3>(k, sig[0], sig[1], sig[2], own, low, high, out, n);
            break;
        }
    }
    const float lowest = component.low;
    const float highest = component.high;
    for (unsigned x = 0; x < n; ++x) {
        out[x] = std::min(std::max(out[x], lowest), highest);
    }
}

DOVI_AVX2_CLONES void DoviMapping::ToPqLms(float* y, float* u, float* v, unsigned count) const noexcept
{
    const std::array<float, 9>& m = m_yccToLms;
    const std::array<float, 3>& offset = m_offset;
    const float centre = m_chromaCentre;
    for (unsigned start = 0; start < count; start += kChunkSize) {
        const unsigned n = std::min(kChunkSize, count - start);
        float* const rows[3] = {y + start, u + start, v + start};
        float sig[3][kChunkSize];
        float reshaped[3][kChunkSize];
        for (unsigned x = 0; x < n; ++x) {
            sig[0][x] = std::min(std::max(rows[0][x], 0.0f), 1.0f);
            sig[1][x] = std::min(std::max(rows[1][x] + centre, 0.0f), 1.0f);
            sig[2][x] = std::min(std::max(rows[2][x] + centre, 0.0f), 1.0f);
        }
        for (std::size_t c = 0; c < 3; ++c) {
            ReshapeChunk(c, sig, reshaped[c], n);
        }
        for (unsigned x = 0; x < n; ++x) {
            const float r0 = reshaped[0][x] - offset[0];
            const float r1 = reshaped[1][x] - offset[1];
            const float r2 = reshaped[2][x] - offset[2];
            rows[0][x] = m[0] * r0 + m[1] * r1 + m[2] * r2;
            rows[1][x] = m[3] * r0 + m[4] * r1 + m[5] * r2;
            rows[2][x] = m[6] * r0 + m[7] * r1 + m[8] * r2;
        }
    }
}

void DoviMapping::FromLms(const float* __restrict l, const float* __restrict m, const float* __restrict s,
                          float* __restrict red, float* __restrict green, float* __restrict blue,
                          unsigned count) const noexcept
{
    const std::array<float, 9>& t = m_lmsToTarget;
    for (unsigned x = 0; x < count; ++x) {
        red[x] = t[0] * l[x] + t[1] * m[x] + t[2] * s[x];
        green[x] = t[3] * l[x] + t[4] * m[x] + t[5] * s[x];
        blue[x] = t[6] * l[x] + t[7] * m[x] + t[8] * s[x];
    }
}

} // namespace Detail
} // namespace Av
} // namespace Ostrind
