// SPDX-License-Identifier: MIT
#include "DolbyVision.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

namespace Ostrind {
namespace Av {
namespace Detail {

namespace {

// SMPTE ST 2084's EOTF: signal in [0, 1] to light, 1 = 10,000 cd/m².
double PqToLinear(double signal)
{
    constexpr double m1 = 2610.0 / 16384.0;
    constexpr double m2 = 2523.0 / 4096.0 * 128.0;
    constexpr double c1 = 3424.0 / 4096.0;
    constexpr double c2 = 2413.0 / 4096.0 * 32.0;
    constexpr double c3 = 2392.0 / 4096.0 * 32.0;
    const double e = std::pow(std::clamp(signal, 0.0, 1.0), 1.0 / m2);
    return std::pow(std::max(e - c1, 0.0) / (c2 - c3 * e), 1.0 / m1);
}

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

constexpr std::size_t kCurveSteps = 1024;
constexpr std::size_t kPqSteps = 4096;

float Lookup(const std::vector<float>& table, std::size_t steps, float value) noexcept
{
    const float position = std::min(std::max(value, 0.0f), 1.0f) * static_cast<float>(steps);
    const auto index = std::min(static_cast<std::size_t>(position), steps - 1);
    const float fraction = position - static_cast<float>(index);
    return table[index] + (table[index + 1] - table[index]) * fraction;
}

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
    return 10000.0 * PqToLinear(rpu.color.source_max_pq / 4095.0);
}

DoviMapping::DoviMapping(const DoviRpu& rpu, const std::array<double, 9>& toTarget, double unit)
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
        if (polynomial) {
            // A function of this component alone: tabulated, so that a pixel costs one lookup.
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
    // PQ's 1 is 10,000 cd/m²; the caller's light is in units of `unit`.
    std::array<double, 9> lmsToTarget = Multiply(toTarget, Multiply(kLmsToBt2020, rgbToLms));
    for (std::size_t i = 0; i < 9; ++i) {
        m_lmsToTarget[i] = static_cast<float>(lmsToTarget[i] * 10000.0 / unit);
    }
    m_pqTable.resize(kPqSteps + 1);
    for (std::size_t i = 0; i <= kPqSteps; ++i) {
        m_pqTable[i] = static_cast<float>(PqToLinear(static_cast<double>(i) / kPqSteps));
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

void DoviMapping::MapRow(float* y, float* u, float* v, unsigned count) const noexcept
{
    const std::array<float, 9>& m = m_yccToLms;
    const std::array<float, 9>& t = m_lmsToTarget;
    for (unsigned x = 0; x < count; ++x) {
        const float sig[3] = {std::min(std::max(y[x], 0.0f), 1.0f),
                              std::min(std::max(u[x] + m_chromaCentre, 0.0f), 1.0f),
                              std::min(std::max(v[x] + m_chromaCentre, 0.0f), 1.0f)};
        float r[3];
        for (std::size_t c = 0; c < 3; ++c) {
            const Component& component = m_components[c];
            r[c] = component.table.empty() ? Reshape(component, sig[c], sig)
                                           : Lookup(component.table, kCurveSteps, sig[c]);
            r[c] -= m_offset[c];
        }
        float lms[3];
        for (std::size_t i = 0; i < 3; ++i) {
            lms[i] = Lookup(m_pqTable, kPqSteps, m[3 * i] * r[0] + m[3 * i + 1] * r[1] + m[3 * i + 2] * r[2]);
        }
        y[x] = t[0] * lms[0] + t[1] * lms[1] + t[2] * lms[2];
        u[x] = t[3] * lms[0] + t[4] * lms[1] + t[5] * lms[2];
        v[x] = t[6] * lms[0] + t[7] * lms[1] + t[8] * lms[2];
    }
}

} // namespace Detail
} // namespace Av
} // namespace Ostrind
