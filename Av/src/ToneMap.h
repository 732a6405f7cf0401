// SPDX-License-Identifier: MIT
#pragma once

// The tone curve that brings HDR light into SDR's range.

#include <vector>

namespace Ostrind {
namespace Av {
namespace Detail {

// HDR's reference white in cd/m² (BT.2408: graphics white, HLG's 75 % signal), which SDR white
// shows.
inline constexpr double kReferenceWhite = 203.0;

// BT.2390's EETF (ITU-R BT.2390, "reference EETF"): content of [0, peak] cd/m² into [0,
// kReferenceWhite], computed in the PQ domain as the recommendation gives it, with a Hermite
// spline from the knee KS = 1.5 × maxLum − 0.5 up, the identity below, and the black level at 0.
// Taken here as a function of linear light in units of kReferenceWhite (1 = reference white), as
// a table with linear interpolation, so that a pixel costs no power function.
// SMPTE ST 2084 (PQ): light in cd/m² (clamped to [0, 10000]) to signal in [0, 1], and back.
double PqSignalOf(double luminance) noexcept;
double LuminanceOfPq(double signal) noexcept;

class ToneCurve {
public:
    // peak in cd/m²; at or below kReferenceWhite the curve is the identity, clipped at 1.
    explicit ToneCurve(double peak);

    // Below this the curve is the identity.
    float Knee() const noexcept { return m_knee; }

    // Multiplies each pixel's red, green and blue (linear light, 1 = reference white) by the one
    // factor that brings the largest of them onto the curve: hue and saturation stay. Light at or
    // above the peak ends at 1.
    void MapRow(float* red, float* green, float* blue, unsigned count) const noexcept;

private:
    float m_knee = 1.0f;
    float m_top = 1.0f;   // the peak in units of kReferenceWhite
    float m_scale = 0.0f; // table entries per unit of light above the knee
    std::vector<float> m_table;
};

} // namespace Detail
} // namespace Av
} // namespace Ostrind
