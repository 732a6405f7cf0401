// SPDX-License-Identifier: MIT
#include "ToneMap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace Ostrind {
namespace Av {
namespace Detail {

namespace {

// Converts light to PQ signal and back, and compresses HDR light into the range up to reference
// white. The ToneCurve constructor does the costly power functions once, sampling the curve from
// the knee to the peak into a table. MapRow then only reads that table, scaling each pixel by one
// factor. An empty table stands for the identity, so the constructor and MapRow must agree on it.
constexpr double kPqM1 = 2610.0 / 16384.0;
constexpr double kPqM2 = 2523.0 / 4096.0 * 128.0;
constexpr double kPqC1 = 3424.0 / 4096.0;
constexpr double kPqC2 = 2413.0 / 4096.0 * 32.0;
constexpr double kPqC3 = 2392.0 / 4096.0 * 32.0;

} // namespace

double PqSignalOf(double luminance) noexcept
{
    // Clamping first keeps the base of the fractional power from going negative, which would give
    // NaN.
    const double y = std::pow(std::clamp(luminance / 10000.0, 0.0, 1.0), kPqM1);
    return std::pow((kPqC1 + kPqC2 * y) / (1.0 + kPqC3 * y), kPqM2);
}

double LuminanceOfPq(double signal) noexcept
{
    const double e = std::pow(std::clamp(signal, 0.0, 1.0), 1.0 / kPqM2);
    // A signal of 0 makes e smaller than kPqC1, so the difference is held at 0. The divisor stays
    // positive because e is at most 1 and kPqC2 exceeds kPqC3.
    return 10000.0 * std::pow(std::max(e - kPqC1, 0.0) / (kPqC2 - kPqC3 * e), 1.0 / kPqM1);
}

namespace {

// SMPTE ST 2084 (PQ), in which BT.2390 defines its EETF: cd/m² to signal and back.
constexpr double kM1 = 2610.0 / 16384.0;
constexpr double kM2 = 2523.0 / 4096.0 * 128.0;
constexpr double kC1 = 3424.0 / 4096.0;
constexpr double kC2 = 2413.0 / 4096.0 * 32.0;
constexpr double kC3 = 2392.0 / 4096.0 * 32.0;

double PqFromLuminance(double luminance)
{
    const double y = std::pow(std::clamp(luminance / 10000.0, 0.0, 1.0), kM1);
    return std::pow((kC1 + kC2 * y) / (1.0 + kC3 * y), kM2);
}

double LuminanceFromPq(double signal)
{
    const double e = std::pow(std::clamp(signal, 0.0, 1.0), 1.0 / kM2);
    return 10000.0 * std::pow(std::max(e - kC1, 0.0) / (kC2 - kC3 * e), 1.0 / kM1);
}

constexpr std::size_t kTableSize = 1024;

} // namespace

ToneCurve::ToneCurve(double peak)
{
    // Negated so that a NaN peak also leaves the table empty.
    if (!(peak > kReferenceWhite)) {
        return;
    }
    // Source range [0, peak] normalised in PQ; the target's top, maxLum, in the same units.
    const double sourceTop = PqFromLuminance(peak);
    const double maxLum = PqFromLuminance(kReferenceWhite) / sourceTop;
    // For a peak of 1000, maxLum is about 0.77 and ks about 0.66. As maxLum is below 1 here, ks is
    // too, and the division by 1 - ks holds.
    const double ks = 1.5 * maxLum - 0.5;
    auto eetf = [&](double luminance) {
        const double e1 = PqFromLuminance(luminance) / sourceTop;
        if (e1 < ks) {
            return luminance;
        }
        const double t = (e1 - ks) / (1.0 - ks);
        const double t2 = t * t;
        const double t3 = t2 * t;
        // At t = 0 this gives ks with slope 1, joining the identity smoothly; at t = 1 it gives
        // maxLum with slope 0.
        const double e2 = (2 * t3 - 3 * t2 + 1) * ks + (t3 - 2 * t2 + t) * (1 - ks) + (-2 * t3 + 3 * t2) * maxLum;
        return LuminanceFromPq(e2 * sourceTop);
    };
    m_knee = static_cast<float>(LuminanceFromPq(ks * sourceTop) / kReferenceWhite);
    m_top = static_cast<float>(peak / kReferenceWhite);
    // The extra entry lets MapRow read index + 1 in the last interval.
    m_table.resize(kTableSize + 1);
    m_scale = static_cast<float>(kTableSize) / (m_top - m_knee);
    for (std::size_t i = 0; i <= kTableSize; ++i) {
        const double light = m_knee + (m_top - m_knee) * static_cast<double>(i) / kTableSize;
        m_table[i] = static_cast<float>(std::min(eetf(light * kReferenceWhite) / kReferenceWhite, 1.0));
    }
}

void ToneCurve::MapRow(float* __restrict red, float* __restrict green, float* __restrict blue,
                       unsigned count) const noexcept
{
    if (m_table.empty()) {
        return; // the identity; the encoding clips at 1
    }
    const float knee = m_knee;
    const float top = m_top;
    const float scale = m_scale;
    // Caps the position at 1023.5, so index is at most 1023 and index + 1 stays inside the table.
    const float last = static_cast<float>(kTableSize) - 0.5f;
    const float* table = m_table.data();
    // Branch-free, so that the compiler can vectorise the arithmetic around the table's reads.
    for (unsigned x = 0; x < count; ++x) {
        const float largest = std::max(red[x], std::max(green[x], blue[x]));
        const float position = std::min(std::max((largest - knee) * scale, 0.0f), last);
        const auto index = static_cast<unsigned>(position);
        const float fraction = position - static_cast<float>(index);
        const float mapped = table[index] + (table[index + 1] - table[index]) * fraction;
        // The capped position stops half an entry short of the end, so light at or above the peak
        // is set to 1 directly.
        const float target = largest >= top ? 1.0f : mapped;
        // Black never reaches the division, as the knee is above 0. With a peak of 1000, a pixel
        // of (10, 5, 0) gets the factor 0.1 and becomes (1, 0.5, 0).
        const float factor = largest > knee ? target / largest : 1.0f;
        red[x] *= factor;
        green[x] *= factor;
        blue[x] *= factor;
    }
}

} // namespace Detail
} // namespace Av
} // namespace Ostrind
