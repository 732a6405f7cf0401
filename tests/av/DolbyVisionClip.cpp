// SPDX-License-Identifier: MIT
#include "DolbyVisionClip.h"

#include "HdrFromSdr.h"
#include "TestVideo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/crc.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

namespace AvTest {

namespace {

using Matrix = std::array<double, 9>;
using Vector = std::array<double, 3>;

// Matrices are row-major and act on column vectors: element 3 * r + c belongs to row r and column
// c. Multiply and Inverse keep to the same layout.
Vector Apply(const Matrix& m, const Vector& v)
{
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// The product applies b first and a second, so Apply(Multiply(a, b), v) equals Apply(a, Apply(b,
// v)). Swapping the arguments gives a different transform.
Matrix Multiply(const Matrix& a, const Matrix& b)
{
    // The braces zero the elements, which the += below depends on.
    Matrix p{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) {
                p[3 * r + c] += a[3 * r + k] * b[3 * k + c];
            }
        }
    }
    return p;
}

// The transposed cofactors over the determinant. The matrix must be invertible, as det is not
// tested before the division.
Matrix Inverse(const Matrix& m)
{
    const double det =
        m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    return {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
            (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
            (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

// Rounds each element to the nearest multiple of 1 / unit, the precision the RPU stores. For
// example 0.96 at 16384 is 15728.64, kept as 15729 / 16384 = 0.960022. CodedForRpu inverts these
// rounded matrices, so the rounding does not turn into a colour error.
Matrix Quantised(const Matrix& m, double unit)
{
    Matrix q{};
    for (std::size_t i = 0; i < 9; ++i) {
        q[i] = std::round(m[i] * unit) / unit;
    }
    return q;
}

// PQ (SMPTE ST 2084): light in units of 10,000 cd/m² to signal and back.
double PqEncode(double light)
{
    constexpr double m1 = 2610.0 / 16384.0;
    constexpr double m2 = 2523.0 / 4096.0 * 128.0;
    constexpr double c1 = 3424.0 / 4096.0;
    constexpr double c2 = 2413.0 / 4096.0 * 32.0;
    constexpr double c3 = 2392.0 / 4096.0 * 32.0;
    // The clamp keeps a slightly negative light, as a matrix can produce, from becoming NaN in
    // pow. Light of 1.0 encodes to exactly 1, since c1 + c2 and 1 + c3 are both 19.6875.
    const double y = std::pow(std::clamp(light, 0.0, 1.0), m1);
    return std::pow((c1 + c2 * y) / (1.0 + c3 * y), m2);
}

// The LMS-to-BT.2020 matrix that decoders of Dolby Vision put after the RPU's own.
constexpr Matrix kLmsToBt2020 = {3.06441879,  -2.16597676, 0.10155818,  -0.65612108, 1.78554118,
                                 -0.12943749, 0.01736321,  -0.04725154, 1.03004253};

// BT.2100's ICtCp from PQ-coded LMS, whose inverse is the usual IPT-PQ-c2 decoding matrix's shape.
constexpr Matrix kLmsToIctcp = {
    0.5, 0.5, 0.0, 6610.0 / 4096, -13613.0 / 4096, 7003.0 / 4096, 17933.0 / 4096, -17390.0 / 4096, -543.0 / 4096};

// The RPU's coefficients as the bitstream holds them: 2^-23 steps.
constexpr int kDenominator = 23;

// Rounds as BitWriter::Coefficient does, half away from zero, so the curve solved here has the
// same coefficients as the one written to the RPU.
double CoefficientQuantised(double value)
{
    return std::round(std::ldexp(value, kDenominator)) / std::ldexp(1.0, kDenominator);
}

// The backward (decoding) curve of one piece, as the decoder computes it.
double PieceValue(const DoviPiece& piece, double s, const Vector& sig)
{
    // A polynomial piece sees its own component s and nothing of the others. With order 1 poly[2]
    // is ignored, both here and in RpuNal.
    if (!piece.mmr) {
        return CoefficientQuantised(piece.poly[0]) + CoefficientQuantised(piece.poly[1]) * s +
               (piece.order >= 2 ? CoefficientQuantised(piece.poly[2]) * s * s : 0.0);
    }
    // The order of these seven products is the order of each weights row, and RpuNal writes the
    // rows unchanged. All three places must agree.
    const std::array<double, 7> first = {
        sig[0], sig[1], sig[2], sig[0] * sig[1], sig[0] * sig[2], sig[1] * sig[2], sig[0] * sig[1] * sig[2]};
    std::array<double, 7> terms = first;
    double out = CoefficientQuantised(piece.constant);
    for (int j = 0; j < piece.order; ++j) {
        for (std::size_t t = 0; t < 7; ++t) {
            out += CoefficientQuantised(piece.weights[static_cast<std::size_t>(j)][t]) * terms[t];
            // Raises each product to its next power, so row j of the weights multiplies the (j +
            // 1)th powers: row 0 the products themselves, row 1 their squares, row 2 their cubes.
            terms[t] *= first[t];
        }
    }
    return out;
}

double CurveValue(const DoviCurve& curve, double s, const Vector& sig)
{
    std::size_t piece = 0;
    // Pivots are 10-bit codes and n of them bound n - 1 pieces; the first test stops at the last
    // piece. With pivots {0, 512, 1023}, s = 0.6 passes 512 / 1023 = 0.5005 and selects piece 1,
    // where 1 + 2 < 3 ends the loop. A sample exactly on a pivot belongs to the upper piece.
    while (piece + 2 < curve.pivots.size() && s >= curve.pivots[piece + 1] / 1023.0) {
        ++piece;
    }
    // The result is limited to the span of the outer pivots, so a steep curve goes flat at its
    // ends instead of leaving the range.
    return std::clamp(PieceValue(curve.pieces[piece], s, sig), curve.pivots.front() / 1023.0,
                      curve.pivots.back() / 1023.0);
}

// The coded samples whose reshaping gives `target`: luma by bisection on its own (increasing)
// curve, then the chroma pair by Gauss-Seidel steps, each a bisection with the other held.
Vector Unreshaped(const DoviScene& scene, const Vector& target)
{
    Vector sig{0.5, 0.5, 0.5};
    // Finds the value of component c that meets its target while the other two stay as they are in
    // sig. The curve has to rise with its own component, or the halving may discard the wrong
    // side. A target out of reach ends at 0 or 1.
    auto solve = [&](std::size_t c) {
        double low = 0;
        double high = 1;
        // Forty halvings narrow the interval to 2^-40, far finer than one 10-bit code.
        for (int i = 0; i < 40; ++i) {
            // The whole trial vector goes to the curve, because an MMR piece also uses the
            // component inside its cross products.
            Vector trial = sig;
            trial[c] = (low + high) / 2;
            (CurveValue(scene.curves[c], trial[c], trial) < target[c] ? low : high) = trial[c];
        }
        sig[c] = (low + high) / 2;
    };
    // Luma comes first and once, which holds as long as its curve is a polynomial and does not
    // depend on chroma. The chroma curves may use luma, so they need it settled.
    solve(0);
    // Each chroma solve uses the newest value of the other. The rounds settle quickly because a
    // component's own weight (about 1.3) far outweighs the cross terms (0.05 or less).
    for (int round = 0; round < 12; ++round) {
        solve(1);
        solve(2);
    }
    return sig;
}

// Bits, most significant first.
class BitWriter {
public:
    // Writes the lowest `bits` bits of value and drops higher ones without notice. Zero bits
    // writes nothing, which Ue relies on for the value 0.
    void Put(std::uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            PutBit(((value >> i) & 1) != 0);
        }
    }
    // Unsigned Exp-Golomb: as many zeros as value + 1 has bits after its leading one, then value +
    // 1 itself. For 4 the coded number is 5 (101), length becomes 2, and 00101 is written; 0
    // becomes a single 1 bit.
    void Ue(std::uint64_t value)
    {
        const std::uint64_t coded = value + 1;
        int length = 0;
        while ((coded >> (length + 1)) != 0) {
            ++length;
        }
        Put(0, length);
        Put(coded, length + 1);
    }
    // Signed values are folded into unsigned ones, positive to odd and the rest to even: 0, 1, -1,
    // 2, -2 become 0, 1, 2, 3, 4.
    void Se(std::int64_t value)
    {
        Ue(value > 0 ? static_cast<std::uint64_t>(2 * value - 1) : static_cast<std::uint64_t>(-2 * value));
    }
    // A coefficient in fixed point: a signed integer part, then the fraction in kDenominator bits.
    void Coefficient(double value)
    {
        const auto fixed = static_cast<std::int64_t>(std::llround(std::ldexp(value, kDenominator)));
        const std::int64_t whole =
            fixed >= 0 ? fixed >> kDenominator : -((-fixed + (1 << kDenominator) - 1) >> kDenominator);
        // The integer part is rounded down, towards minus infinity, because the fraction is
        // written unsigned and must be 0 or more. For -0.25 fixed is -2097152, whole is -1 and the
        // fraction is 6291456, which is 0.75 * 2^23; -1 + 0.75 gives the value back.
        Se(whole);
        Put(static_cast<std::uint64_t>(fixed - whole * (std::int64_t{1} << kDenominator)), kDenominator);
    }
    // Pads with zero bits to the next byte boundary and adds nothing if already there.
    void Align()
    {
        while (m_used != 0) {
            PutBit(false);
        }
    }
    // The last byte may be partly filled until Align is called. The reference lasts as long as the
    // writer.
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    void PutBit(bool bit)
    {
        // A count of 0 means either no byte yet or a full last one; both need a fresh zero byte,
        // so back() is valid below.
        if (m_used == 0) {
            m_bytes.push_back(0);
        }
        if (bit) {
            m_bytes.back() = static_cast<std::uint8_t>(m_bytes.back() | (0x80 >> m_used));
        }
        m_used = (m_used + 1) % 8;
    }
    std::vector<std::uint8_t> m_bytes;
    // Bits already taken in the last byte, 0 to 7, counted from its top bit.
    int m_used = 0;
};

// H.265's emulation prevention: no 00 00 0x (x <= 3) inside a NAL unit.
std::vector<std::uint8_t> Escaped(const std::vector<std::uint8_t>& payload)
{
    // Takes the NAL unit's content without a start code, whose zeros would otherwise be broken up
    // too. The bytes 00 00 00 00 become 00 00 03 00 00.
    std::vector<std::uint8_t> out;
    int zeros = 0;
    for (std::uint8_t byte : payload) {
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            // The inserted 3 ends the run of zeros, so the count restarts before the current byte
            // is counted.
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Fixed point with saturation, returned as the 16-bit two's complement pattern for Put: -1 at unit
// 8192 is -8192, or 0xE000. Unit 8192 reaches about ±4 and 16384 about ±2. Quantised does not
// saturate, so encoder and RPU agree only for elements within these ranges.
std::int64_t Signed16(double value, double unit)
{
    return std::clamp<std::int64_t>(std::llround(value * unit), -32768, 32767) & 0xffff;
}

// SMPTE ST 2084's 12-bit code of a luminance.
int Pq12(double luminance)
{
    // 10,000 cd/m² gives 4095 and 1000 cd/m² gives 3079.
    return static_cast<int>(std::lround(PqEncode(luminance / 10000.0) * 4095));
}

// The four-byte start code goes on after escaping, since it has to hold the very pattern that
// escaping removes.
std::vector<std::uint8_t> WithStartCode(const std::vector<std::uint8_t>& nal)
{
    std::vector<std::uint8_t> out = {0, 0, 0, 1};
    out.insert(out.end(), nal.begin(), nal.end());
    return out;
}

void Append(AVPacket& packet, const std::vector<std::uint8_t>& bytes, bool atStart)
{
    // The old size is kept because av_grow_packet raises packet.size. It may also move the buffer,
    // so packet.data is read after the call.
    const int size = packet.size;
    if (av_grow_packet(&packet, static_cast<int>(bytes.size())) < 0) {
        throw std::bad_alloc();
    }
    if (atStart) {
        // memmove, as the old and new places of the data overlap.
        std::memmove(packet.data + bytes.size(), packet.data, static_cast<std::size_t>(size));
        std::memcpy(packet.data, bytes.data(), bytes.size());
    } else {
        std::memcpy(packet.data + size, bytes.data(), bytes.size());
    }
}

// The settings shared by both writers. Without B-frames packets come out in picture order, which
// lets WriteDolbyVisionVideo pair them with scenes by index.
PreviewTest::VideoRecipe HevcRecipe(int width, int height, int frames)
{
    PreviewTest::VideoRecipe recipe;
    recipe.container = "matroska";
    recipe.codec = "libx265";
    recipe.pixelFormat = "yuv420p10le";
    recipe.width = width;
    recipe.height = height;
    recipe.frames = frames;
    recipe.gopSize = 1;
    // Near lossless, one frame per packet in order, quiet.
    recipe.codecOptions = "x265-params=qp=2:bframes=0:keyint=1:log-level=error:info=0";
    return recipe;
}

} // namespace

// Gives absolute light in cd/m², in BT.2020 primaries. The picture has two brightness zones, so
// one frame tests both ordinary white and highlights up to the peak.
LightPicture PatchLight(int width, int height, double peak)
{
    const AvFramePtr patches = SdrPatches(width, height);
    LightPicture light;
    light.width = width;
    light.height = height;
    light.rgb.resize(static_cast<std::size_t>(width) * height);
    // BT.709 to BT.2020 (BT.2087's matrix), in linear light.
    constexpr Matrix k709To2020 = {0.6274, 0.3293, 0.0433, 0.0691, 0.9195, 0.0114, 0.0164, 0.0880, 0.8956};
    // The sRGB decoding curve, from an 8-bit code to linear light between 0 and 1.
    const auto linear = [](int code) {
        const double v = code / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = patches->data[0] + static_cast<std::ptrdiff_t>(y) * patches->linesize[0];
        // The upper half puts white at 203 cd/m², the lower half at the peak. Each matrix row sums
        // to 1, so code 255 in all three channels gives 203, 203, 203 in the upper half and stays
        // neutral.
        const double white = y < height / 2 ? 203.0 : peak;
        for (int x = 0; x < width; ++x) {
            const Vector rgb709 = {linear(row[3 * x]), linear(row[3 * x + 1]), linear(row[3 * x + 2])};
            const Vector rgb = Apply(k709To2020, rgb709);
            light.rgb[static_cast<std::size_t>(y) * width + x] = {rgb[0] * white, rgb[1] * white, rgb[2] * white};
        }
    }
    return light;
}

DoviScene PolynomialScene(double peak)
{
    DoviScene scene;
    // The RPU carries the decoding direction, so the encoding matrix is inverted here. CodedForRpu
    // inverts it once more after rounding.
    scene.yccToRgb = Inverse(kLmsToIctcp);
    scene.offset = {0, 0.5, 0.5};
    // The decoder's own LMS: the IPT it codes stays within its range.
    scene.rgbToLms = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    scene.sourcePeak = peak;
    // Luma: order 2 below the pivot, order 1 above it, meeting there (f(0.5) = 0.45).
    DoviPiece low;
    low.order = 2;
    low.poly = {0.0, 0.7, 0.4};
    DoviPiece high;
    high.order = 1;
    // The slopes meet as well: 0.7 + 2 * 0.4 * 0.5 = 1.1. So although the pivot lies at 512 / 1023
    // and not exactly at 0.5, the two pieces differ there by only about 1e-7.
    high.poly = {-0.1, 1.1, 0};
    scene.curves[0].pivots = {0, 512, 1023};
    scene.curves[0].pieces = {low, high};
    // Chroma: stretched about their centre.
    for (std::size_t c = 1; c < 3; ++c) {
        DoviPiece stretch;
        // Keeps 0.5 in place (-0.25 + 0.75) and reaches 0 and 1 at the samples 1/6 and 5/6, so
        // coded chroma uses the middle two thirds of the range.
        stretch.poly = {-0.25, 1.5, 0};
        scene.curves[c].pieces = {stretch};
    }
    return scene;
}

DoviScene MmrScene(double peak)
{
    DoviScene scene;
    // The chroma plane turned by 10 degrees: another scene, another matrix.
    const double turn = 10.0 * M_PI / 180.0;
    const Matrix rotation = {1, 0, 0, 0, std::cos(turn), -std::sin(turn), 0, std::sin(turn), std::cos(turn)};
    // The rotation acts on the decoded values before the inverse ICtCp matrix. It leaves the first
    // component alone, so brightness does not change with the turn.
    scene.yccToRgb = Multiply(Inverse(kLmsToIctcp), rotation);
    scene.offset = {0, 0.5, 0.5};
    // A little crosstalk between the cones.
    scene.rgbToLms = {0.96, 0.03, 0.01, 0.02, 0.97, 0.01, 0.01, 0.02, 0.97};
    scene.sourcePeak = peak;
    DoviPiece luma;
    luma.order = 2;
    // The coefficients sum to 1, so 0 and 1 map to themselves and luma keeps its full range.
    luma.poly = {0.0, 0.8, 0.2};
    scene.curves[0].pieces = {luma};
    // c1 split at a pivot into pieces of order 1 and 2, c2 one piece of order 3: each mostly its
    // own component, a little of the others and their products. (libplacebo 4.208 cannot compile
    // a component whose pieces mix orders 2 and 3, so the judge's scenes have none.)
    DoviPiece c1low;
    c1low.mmr = true;
    c1low.order = 1;
    c1low.constant = -0.2;
    // Close to neutral in the middle: with all three samples at 0.5 the weighted terms sum to
    // 0.69, and the constant brings that to 0.49.
    c1low.weights[0] = {0.05, 1.3, 0.02, 0.03, -0.02, 0.01, 0.0};
    DoviPiece c1high = c1low;
    c1high.order = 2;
    // Adds 0.04 times the square of the component, so the curve steps up by about 0.01 at the
    // pivot. It still rises everywhere, as the bisection in Unreshaped needs.
    c1high.weights[1] = {0.0, 0.04, 0.0, 0.0, 0.0, 0.0, 0.0};
    scene.curves[1].pivots = {0, 512, 1023};
    scene.curves[1].pieces = {c1low, c1high};
    DoviPiece c2;
    c2.mmr = true;
    c2.order = 3;
    c2.constant = -0.15;
    c2.weights[0] = {0.02, 0.01, 1.25, 0.0, 0.02, -0.01, 0.0};
    c2.weights[1] = {0.0, 0.0, 0.05, 0.0, 0.0, 0.0, 0.01};
    c2.weights[2] = {0.0, 0.0, 0.01, 0.0, 0.0, 0.0, 0.0};
    scene.curves[2].pieces = {c2};
    return scene;
}

namespace {

// BT.2020 YCbCr (limited range, 10 bits) to R'G'B' in the RPU's terms: the reshaped values are
// codes / 1023, offsets the black and the chroma's zero.
void AsBt2020Ycc(DoviScene& scene)
{
    scene.profile = 8;
    // Undoes limited range: luma codes 64 to 940 span 876 steps, so (940 - 64) / 1023 * y is 1.
    // Chroma codes span 896 steps, 64 to 960, in the same way.
    const double y = 1023.0 / 876.0;
    const double c = 1023.0 / 896.0;
    scene.yccToRgb = {y, 0, 1.4746 * c, y, -0.16455 * c, -0.57135 * c, y, 1.8814 * c, 0};
    scene.offset = {64.0 / 1023, 512.0 / 1023, 512.0 / 1023};
    // Cancels the decoder's fixed matrix: the two multiply to the identity, apart from rounding,
    // so the signal after yccToRgb is already PQ-coded BT.2020 R'G'B'.
    scene.rgbToLms = Inverse(kLmsToBt2020);
}

} // namespace

DoviScene ReshapedProfile8Scene(double peak)
{
    DoviScene scene;
    AsBt2020Ycc(scene);
    scene.sourcePeak = peak;
    DoviPiece luma;
    luma.order = 2;
    // Fixes both ends and darkens the middle: 0.5 becomes 0.3 + 0.1 = 0.4. A reader that skips the
    // reshaping therefore shows visibly different luma.
    luma.poly = {0.0, 0.6, 0.4};
    scene.curves[0].pieces = {luma};
    return scene;
}

// Curves keep their default values, so the matrices carry the whole conversion. CodedInPq builds
// on this to get plain PQ video.
DoviScene IdentityProfile8Scene(double peak)
{
    DoviScene scene;
    AsBt2020Ycc(scene);
    scene.sourcePeak = peak;
    return scene;
}

// Field order and widths are the format itself: a decoder reads the bits in sequence, so one field
// too many or too few shifts all that follow.
std::vector<std::uint8_t> RpuNal(const DoviScene& scene)
{
    BitWriter w;
    w.Put(0x19, 8);                       // the RPU's prefix
    w.Put(2, 6);                          // rpu_type
    w.Put(18, 11);                        // rpu_format: the bit depths follow
    w.Put(scene.profile == 5 ? 0 : 1, 4); // vdr_rpu_profile
    w.Put(0, 4);                          // vdr_rpu_level
    w.Put(1, 1);                          // vdr_seq_info_present_flag
    w.Put(0, 1);                          // chroma_resampling_explicit_filter_flag
    w.Put(0, 2);                          // coef_data_type: fixed point
    w.Ue(kDenominator);
    w.Put(1, 2);                          // vdr_rpu_normalized_idc
    w.Put(scene.profile == 5 ? 1 : 0, 1); // bl_video_full_range_flag
    w.Ue(2);                              // bl_bit_depth_minus8
    w.Ue(2);                              // el_bit_depth_minus8
    w.Ue(4);                              // vdr_bit_depth_minus8
    w.Put(0, 1);                          // spatial_resampling_filter_flag
    w.Put(0, 3);                          // reserved
    w.Put(0, 1);                          // el_spatial_resampling_filter_flag
    w.Put(1, 1);                          // disable_residual_flag
    w.Put(scene.usePrevious ? 0 : 1, 1);  // vdr_dm_metadata_present_flag
    w.Put(scene.usePrevious ? 1 : 0, 1);  // use_prev_vdr_rpu_flag
    // A scene that reuses the previous RPU writes just its id; curves, matrices and source levels
    // are all left out. Some earlier frame has to have carried them.
    if (scene.usePrevious) {
        w.Ue(0); // prev_vdr_rpu_id
    } else {
        w.Ue(0); // vdr_rpu_id
        w.Ue(0); // mapping_color_space
        w.Ue(0); // mapping_chroma_format_idc
        for (const DoviCurve& curve : scene.curves) {
            // Every curve needs at least two pivots, as the subtraction is unsigned.
            w.Ue(curve.pivots.size() - 2);
            int previous = 0;
            for (int pivot : curve.pivots) {
                // Pivots are stored as differences, so they must not decrease: {0, 512, 1023} is
                // written as 0, 512, 511.
                w.Put(static_cast<std::uint64_t>(pivot - previous), 10);
                previous = pivot;
            }
        }
        w.Ue(0); // num_x_partitions_minus1
        w.Ue(0); // num_y_partitions_minus1
        for (const DoviCurve& curve : scene.curves) {
            // No piece count is written; the decoder takes it from the pivots. Each curve must
            // hold exactly one piece fewer than it has pivots.
            for (const DoviPiece& piece : curve.pieces) {
                w.Ue(piece.mmr ? 1 : 0);
                if (!piece.mmr) {
                    w.Ue(static_cast<std::uint64_t>(piece.order - 1));
                    if (piece.order == 1) {
                        w.Put(0, 1); // linear_interp_flag
                    }
                    for (int k = 0; k <= piece.order; ++k) {
                        w.Coefficient(piece.poly[static_cast<std::size_t>(k)]);
                    }
                } else {
                    // The MMR order is a plain two-bit field, unlike the Exp-Golomb order of a
                    // polynomial.
                    w.Put(static_cast<std::uint64_t>(piece.order - 1), 2);
                    w.Coefficient(piece.constant);
                    for (int j = 0; j < piece.order; ++j) {
                        for (double weight : piece.weights[static_cast<std::size_t>(j)]) {
                            w.Coefficient(weight);
                        }
                    }
                }
            }
        }
        w.Ue(0); // affected_dm_metadata_id
        w.Ue(0); // current_dm_metadata_id
        w.Ue(1); // scene_refresh_flag
        for (double value : scene.yccToRgb) {
            // The units 8192 here and 16384 for rgbToLms must match the ones CodedForRpu passes to
            // Quantised.
            w.Put(static_cast<std::uint64_t>(Signed16(value, 8192)), 16);
        }
        for (double value : scene.offset) {
            w.Put(static_cast<std::uint64_t>(std::llround(value * (1 << 28))), 32);
        }
        for (double value : scene.rgbToLms) {
            w.Put(static_cast<std::uint64_t>(Signed16(value, 16384)), 16);
        }
        w.Put(65535, 16); // signal_eotf
        w.Put(0, 16);     // signal_eotf_param0
        w.Put(0, 16);     // signal_eotf_param1
        w.Put(0, 32);     // signal_eotf_param2
        w.Put(12, 5);     // signal_bit_depth
        w.Put(0, 2);      // signal_color_space
        w.Put(0, 2);      // signal_chroma_format
        w.Put(1, 2);      // signal_full_range_flag
        w.Put(static_cast<std::uint64_t>(Pq12(0.005)), 12);
        w.Put(static_cast<std::uint64_t>(Pq12(scene.sourcePeak)), 12);
        w.Put(42, 10); // source_diagonal, inches
        w.Ue(0);       // num_ext_blocks
    }
    // The checksum runs over whole bytes, so the padding has to be in place first.
    w.Align();
    // CRC-32 (MPEG-2's) of everything after the prefix, then the final byte.
    std::vector<std::uint8_t> bytes = w.Bytes();
    const std::uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0xffffffffu, bytes.data() + 1, bytes.size() - 1);
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(crc >> shift));
    }
    bytes.push_back(0x80);
    // The two-byte NAL header: type 62 in the upper bits, then layer 0 and temporal id 1 in its
    // plus-one form. It stays outside the escaping.
    std::vector<std::uint8_t> nal = {62 << 1, 1};
    const std::vector<std::uint8_t> escaped = Escaped(bytes);
    nal.insert(nal.end(), escaped.begin(), escaped.end());
    return nal;
}

AvFramePtr CodedForRpu(const LightPicture& light, const DoviScene& scene)
{
    // Forward: BT.2020 light to the RPU's LMS, PQ, its inverse YCC matrix (as quantised), the
    // offsets, then the inverse of the reshaping.
    const Matrix toLms = Inverse(Multiply(kLmsToBt2020, Quantised(scene.rgbToLms, 16384)));
    const Matrix toYcc = Inverse(Quantised(scene.yccToRgb, 8192));
    AvFramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P10LE;
    frame->width = light.width;
    frame->height = light.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        throw std::bad_alloc();
    }
    // Codes stay unrounded here, so that chroma can be averaged before the single rounding.
    std::vector<Vector> codes(light.rgb.size());
    // Pictures of a few colours (the patches) are solved once a colour.
    std::map<std::array<double, 3>, Vector> solved;
    for (std::size_t i = 0; i < light.rgb.size(); ++i) {
        if (const auto found = solved.find(light.rgb[i]); found != solved.end()) {
            codes[i] = found->second;
            continue;
        }
        const Vector lms = Apply(toLms, {light.rgb[i][0] / 10000, light.rgb[i][1] / 10000, light.rgb[i][2] / 10000});
        const Vector lmsPq = {PqEncode(lms[0]), PqEncode(lms[1]), PqEncode(lms[2])};
        Vector ycc = Apply(toYcc, lmsPq);
        for (std::size_t c = 0; c < 3; ++c) {
            // The decoder subtracts the offsets before its matrix, so they are added after the
            // inverse matrix here, rounded to the 2^-28 steps RpuNal writes.
            ycc[c] += std::round(scene.offset[c] * (1 << 28)) / (1 << 28);
        }
        const Vector sig = Unreshaped(scene, ycc);
        codes[i] = {sig[0] * 1023, sig[1] * 1023, sig[2] * 1023};
        solved.emplace(light.rgb[i], codes[i]);
    }
    const auto code = [](double value) {
        return static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, 1023L));
    };
    for (int y = 0; y < light.height; ++y) {
        // linesize counts bytes, so the row address is worked out before the cast to 16-bit
        // samples.
        auto* row =
            reinterpret_cast<std::uint16_t*>(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0]);
        for (int x = 0; x < light.width; ++x) {
            row[x] = code(codes[static_cast<std::size_t>(y) * light.width + x][0]);
        }
    }
    // Chroma has half the size each way, with one sample for each 2x2 block. Width and height
    // should be even, or the last column or row adds nothing to chroma.
    for (int y = 0; y < light.height / 2; ++y) {
        for (int p = 1; p < 3; ++p) {
            auto* row =
                reinterpret_cast<std::uint16_t*>(frame->data[p] + static_cast<std::ptrdiff_t>(y) * frame->linesize[p]);
            for (int x = 0; x < light.width / 2; ++x) {
                double sum = 0;
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) {
                        sum += codes[static_cast<std::size_t>(2 * y + dy) * light.width + 2 * x + dx]
                                    [static_cast<std::size_t>(p)];
                    }
                }
                row[x] = code(sum / 4);
            }
        }
    }
    // Profile 5 is full range and its colours mean something only through the RPU, so primaries,
    // transfer and matrix keep the frame's unspecified defaults. WriteDolbyVisionVideo copies
    // these tags into the stream.
    if (scene.profile == 5) {
        frame->color_range = AVCOL_RANGE_JPEG;
    } else {
        frame->color_range = AVCOL_RANGE_MPEG;
        frame->color_primaries = AVCOL_PRI_BT2020;
        frame->color_trc = AVCOL_TRC_SMPTE2084;
        frame->colorspace = AVCOL_SPC_BT2020_NCL;
    }
    return frame;
}

AvFramePtr CodedInPq(const LightPicture& light)
{
    // The same as profile 8's coding with the identity curves: BT.2020 YCbCr of PQ light.
    return CodedForRpu(light, IdentityProfile8Scene(1000));
}

// Frame i gets the RPU of scene i, and frames beyond the last scene get none. Size and colour tags
// come from the first frame, so the others should match it.
std::string WriteDolbyVisionVideo(const QString& path, const std::vector<AvFramePtr>& frames,
                                  const std::vector<DoviScene>& scenes, int containerProfile, int compatibility,
                                  bool quick)
{
    if (frames.empty()) {
        return "no frames";
    }
    PreviewTest::VideoRecipe recipe = HevcRecipe(frames[0]->width, frames[0]->height, static_cast<int>(frames.size()));
    if (quick) {
        // Trades accuracy for speed with a long GOP and a coarser quantiser. B-frames stay off, as
        // the pairing by index depends on it.
        recipe.gopSize = 250;
        recipe.codecOptions = "preset=ultrafast,x265-params=qp=12:bframes=0:log-level=error:info=0";
    }
    const AVFrame& first = *frames[0];
    recipe.fullRange = first.color_range == AVCOL_RANGE_JPEG;
    recipe.primaries = first.color_primaries;
    recipe.transfer = first.color_trc;
    recipe.matrix = first.colorspace;
    recipe.dolbyVisionProfile = containerProfile;
    recipe.dolbyVisionCompatibility = compatibility;
    std::vector<const AVFrame*> pictures;
    for (const AvFramePtr& frame : frames) {
        pictures.push_back(frame.get());
    }
    std::vector<std::vector<std::uint8_t>> nals;
    for (const DoviScene& scene : scenes) {
        nals.push_back(WithStartCode(RpuNal(scene)));
    }
    return PreviewTest::WritePicturesVideo(path, recipe, pictures, [&](AVPacket& packet, std::int64_t index) {
        // The sign is tested before the cast, which would turn a negative index into a huge one.
        // The RPU goes at the end of the packet, after the coded picture.
        if (index >= 0 && static_cast<std::size_t>(index) < nals.size()) {
            Append(packet, nals[static_cast<std::size_t>(index)], false);
        }
    });
}

// Repeats the tile from the top left and cuts it off at the right and bottom edges. The tile must
// be planar 4:2:0 with 16-bit samples, since the code reads three planes that way.
AvFramePtr Tiled(const AVFrame& tile, int width, int height)
{
    AvFramePtr frame(av_frame_alloc());
    frame->format = tile.format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        throw std::bad_alloc();
    }
    for (int p = 0; p < 3; ++p) {
        const int shift = p == 0 ? 0 : 1;
        const int tileWidth = tile.width >> shift;
        const int tileHeight = tile.height >> shift;
        for (int y = 0; y < height >> shift; ++y) {
            const auto* in = reinterpret_cast<const std::uint16_t*>(
                tile.data[p] + static_cast<std::ptrdiff_t>(y % tileHeight) * tile.linesize[p]);
            auto* out =
                reinterpret_cast<std::uint16_t*>(frame->data[p] + static_cast<std::ptrdiff_t>(y) * frame->linesize[p]);
            for (int x = 0; x < width >> shift; ++x) {
                // With a tile 64 wide, chroma repeats every 32 samples, so x = 40 reads sample 8.
                out[x] = in[x % tileWidth];
            }
        }
    }
    // The colour tags are copied by hand because the writers take them from the frame.
    frame->color_range = tile.color_range;
    frame->color_primaries = tile.color_primaries;
    frame->color_trc = tile.color_trc;
    frame->colorspace = tile.colorspace;
    return frame;
}

// Attaches one fixed message, built before encoding, to every packet, so the metadata does not
// vary over time.
std::string WriteHdr10PlusVideo(const QString& path, const AvFramePtr& frame, double maxscl, int frames)
{
    PreviewTest::VideoRecipe recipe = HevcRecipe(frame->width, frame->height, frames);
    recipe.primaries = frame->color_primaries;
    recipe.transfer = frame->color_trc;
    recipe.matrix = frame->colorspace;
    // ITU-T T.35 for SMPTE ST 2094-40 (application 4, version 1), one window.
    BitWriter w;
    w.Put(0xB5, 8);    // the United States
    w.Put(0x003C, 16); // SMPTE
    w.Put(0x0001, 16); // ST 2094-40
    w.Put(4, 8);       // application_identifier
    w.Put(1, 8);       // application_version
    w.Put(1, 2);       // num_windows
    w.Put(400, 27);    // targeted_system_display_maximum_luminance
    w.Put(0, 1);       // targeted_system_display_actual_peak_luminance_flag
    // Steps of 0.1 cd/m²: 1000 becomes 10000. The 17 bits have room for the full 10,000 cd/m²,
    // which is 100000.
    const auto rgb = [](double nits) { return static_cast<std::uint64_t>(std::lround(nits / 10000 * 100000)); };
    for (int i = 0; i < 3; ++i) {
        w.Put(rgb(maxscl), 17);
    }
    // The statistics are scaled from maxscl and not measured from the picture. For 1000 cd/m² the
    // average is 100, the 50th percentile 50 and the 99th 900.
    w.Put(rgb(maxscl / 10), 17); // average_maxrgb
    w.Put(2, 4);                 // num_distribution_maxrgb_percentiles
    w.Put(50, 7);
    w.Put(rgb(maxscl / 20), 17);
    w.Put(99, 7);
    w.Put(rgb(maxscl * 0.9), 17);
    w.Put(0, 10); // fraction_bright_pixels
    w.Put(0, 1);  // mastering_display_actual_peak_luminance_flag
    w.Put(0, 1);  // tone_mapping_flag
    w.Put(0, 1);  // color_saturation_mapping_flag
    w.Align();
    const std::vector<std::uint8_t>& t35 = w.Bytes();
    // Payload type 4 and the size in one byte, which works for sizes below 255; this message has
    // 219 bits, padded to 28 bytes. The size counts bytes before escaping.
    std::vector<std::uint8_t> sei = {4, static_cast<std::uint8_t>(t35.size())};
    sei.insert(sei.end(), t35.begin(), t35.end());
    sei.push_back(0x80); // rbsp_trailing_bits
    std::vector<std::uint8_t> nal = {39 << 1, 1};
    const std::vector<std::uint8_t> escaped = Escaped(sei);
    nal.insert(nal.end(), escaped.begin(), escaped.end());
    const std::vector<std::uint8_t> prefixed = WithStartCode(nal);
    // A prefix SEI has to come before the picture it describes, so it is put at the start of the
    // packet, unlike the RPU.
    return PreviewTest::WritePicturesVideo(path, recipe, {frame.get()},
                                           [&](AVPacket& packet, std::int64_t) { Append(packet, prefixed, true); });
}

} // namespace AvTest
