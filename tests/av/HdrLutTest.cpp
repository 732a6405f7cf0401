// SPDX-License-Identifier: MIT
// HDR through the table (HdrRoad::Table) against the exact road through zimg (HdrRoad::Exact), on
// frames that reach every corner of the code space: gradients graded from SDR, sweeps of every
// colour up past the peak, saturated and out-of-gamut chroma, near-black, noise; PQ and HLG, in
// yuv420p10le and p010le, at several peaks.

#include "HdrLut.h"

#include "FfmpegColour.h"
#include "HdrFromSdr.h"

#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Framework.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace Conf = Ostrind::Conf;
using AvTest::AvFramePtr;
using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;
using Ostrind::Av::DisplayOptions;
using Ostrind::Av::ForDisplay;
using Ostrind::Av::HdrRoad;
using Ostrind::Av::WrapFrame;

constexpr int kWidth = 250; // not a multiple of 8: the AVX2 loop's tail runs too
constexpr int kHeight = 142;

// A yuv420p10le frame of the codes code(x, y) gives for luma and, at the chroma sample's place,
// for Cb and Cr.
struct Codes {
    std::uint16_t y, cb, cr;
};
using CodeFunction = std::function<Codes(int x, int y)>;

AvFramePtr FrameOfCodes(const CodeFunction& code)
{
    AvFramePtr frame = AvTest::NewAvFrame(AV_PIX_FMT_YUV420P10LE, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        auto* luma = reinterpret_cast<std::uint16_t*>(frame->data[0] + y * frame->linesize[0]);
        for (int x = 0; x < kWidth; ++x) {
            luma[x] = code(x, y).y;
        }
    }
    for (int y = 0; y < kHeight / 2; ++y) {
        auto* cb = reinterpret_cast<std::uint16_t*>(frame->data[1] + y * frame->linesize[1]);
        auto* cr = reinterpret_cast<std::uint16_t*>(frame->data[2] + y * frame->linesize[2]);
        for (int x = 0; x < kWidth / 2; ++x) {
            const Codes c = code(2 * x, 2 * y);
            cb[x] = c.cb;
            cr[x] = c.cr;
        }
    }
    return frame;
}

// The same samples at the top of 16 bits, chroma interleaved.
AvFramePtr AsP010(const AVFrame& planar)
{
    AvFramePtr packed = AvTest::NewAvFrame(AV_PIX_FMT_P010LE, planar.width, planar.height);
    for (int y = 0; y < planar.height; ++y) {
        const auto* in = reinterpret_cast<const std::uint16_t*>(planar.data[0] + y * planar.linesize[0]);
        auto* out = reinterpret_cast<std::uint16_t*>(packed->data[0] + y * packed->linesize[0]);
        for (int x = 0; x < planar.width; ++x) {
            out[x] = static_cast<std::uint16_t>(in[x] << 6);
        }
    }
    for (int y = 0; y < (planar.height + 1) / 2; ++y) {
        const auto* u = reinterpret_cast<const std::uint16_t*>(planar.data[1] + y * planar.linesize[1]);
        const auto* v = reinterpret_cast<const std::uint16_t*>(planar.data[2] + y * planar.linesize[2]);
        auto* out = reinterpret_cast<std::uint16_t*>(packed->data[1] + y * packed->linesize[1]);
        for (int x = 0; x < (planar.width + 1) / 2; ++x) {
            out[2 * x] = static_cast<std::uint16_t>(u[x] << 6);
            out[2 * x + 1] = static_cast<std::uint16_t>(v[x] << 6);
        }
    }
    return packed;
}

std::uint16_t Lerp(int from, int to, int at, int steps)
{
    return static_cast<std::uint16_t>(from + (to - from) * at / std::max(steps - 1, 1));
}

// Clips, by name.
// A smooth picture with hard edges where blue wraps, graded from SDR with white at 203 cd/m²:
// what most of a film is.
AvFramePtr Graded()
{
    AvFramePtr rgb = AvTest::NewAvFrame(AV_PIX_FMT_RGB24, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* pixel = rgb->data[0] + y * rgb->linesize[0] + 3 * x;
            pixel[0] = static_cast<std::uint8_t>(x * 255 / kWidth);
            pixel[1] = static_cast<std::uint8_t>(y * 255 / kHeight);
            pixel[2] = static_cast<std::uint8_t>((x + 2 * y) % 256);
        }
    }
    return rgb;
}

AvFramePtr GradedPq()
{
    return AvTest::MakeHdr(*Graded(), Conf::Transfer::PQ, AV_PIX_FMT_YUV420P10LE);
}

AvFramePtr GradedHlg()
{
    return AvTest::MakeHdr(*Graded(), Conf::Transfer::HLG, AV_PIX_FMT_YUV420P10LE);
}

// Every luma code of the legal range along x, the chroma plane's whole legal square in 8 × 4
// tiles down y: greys, skin, saturated and out-of-gamut colours, up to and past the peak.
Codes Sweep(int x, int y)
{
    const int tile = std::min(y * 4 / kHeight, 3) * 8 + std::min(x * 8 / kWidth, 7);
    return {Lerp(64, 940, x, kWidth), Lerp(64, 960, tile % 6, 6), Lerp(64, 960, tile / 6, 6)};
}

// The first tenth of the luma range, chroma near neutral: shadows.
Codes NearBlack(int x, int y)
{
    return {Lerp(64, 150, x, kWidth), Lerp(480, 544, y % 16, 16), Lerp(470, 554, (x + y) % 24, 24)};
}

// R'G'B' coded as BT.2020's Y'CbCr in 10-bit limited range, as an encoder codes a picture.
Codes FromRgb(double r, double g, double b)
{
    const double y = 0.2627 * r + 0.678 * g + 0.0593 * b;
    const auto code = [](double v) { return static_cast<std::uint16_t>(std::lround(v)); };
    return {code(64 + 876 * y), code(512 + 896 * (b - y) / 1.8814), code(512 + 896 * (r - y) / 1.4746)};
}

// Tiles of 10 × 10 pixels, so that chroma is interpolated across saturated edges too.
int Tile(int x, int y)
{
    return x / 10 + (kWidth / 10 + 1) * (y / 10);
}

// The most saturated colours BT.2020 codes: its primaries and secondaries at every level, the
// other channels at 0 or a little above, far outside sRGB's gamut, where clipping bends the
// mapping most.
Codes Saturated(int x, int y)
{
    const int tile = Tile(x, y);
    const double level = 0.15 + 0.85 * (tile / 6 % 9) / 8.0;
    const double floor = (tile / 54) % 2 == 0 ? 0.0 : 0.08;
    const int hue = tile % 6;
    const auto on = [&](int channel) { return (hue < 3 ? hue == channel : hue - 3 != channel) ? level : floor; };
    return FromRgb(on(0), on(1), on(2));
}

// Highlights above the knee and past the peak, PQ or HLG signal 0.7 to 1, grey and coloured.
Codes AbovePeak(int x, int y)
{
    const int tile = Tile(x, y);
    const double top = 0.7 + 0.3 * (tile % 16) / 15.0;
    const int tint = tile / 16 % 4;
    const double second = tint == 0 ? top : tint == 1 ? 0.9 * top : tint == 2 ? 0.6 * top : 0.3 * top;
    return tile / 64 % 2 == 0 ? FromRgb(top, second, second * 0.95) : FromRgb(second, second * 0.9, top);
}

// Every code at random: each pixel unlike its neighbours, where chroma interpolation shows.
Codes Noise(int x, int y)
{
    const std::uint32_t hash = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    std::mt19937 random(hash);
    std::uniform_int_distribution<int> code(4, 1019);
    return {static_cast<std::uint16_t>(code(random)), static_cast<std::uint16_t>(code(random)),
            static_cast<std::uint16_t>(code(random))};
}

struct LutCase {
    const char* name;
    std::function<AvFramePtr()> make;
    int transfer;
    std::optional<double> peak;
    bool p010 = false;
    // Pictures of R'G'B' colours: within 45 dB and a few levels of the exact road everywhere. Codes
    // that no R'G'B' colour gives (most of the Y'CbCr cube: saturated chroma on bright luma, noise)
    // are mapped between the table's coarser points above 1: within 35 dB only.
    bool colours = true;
};

void PrintTo(const LutCase& c, std::ostream* os)
{
    *os << c.name;
}

AvFramePtr Tagged(AvFramePtr frame, int transfer)
{
    frame->color_primaries = AVCOL_PRI_BT2020;
    frame->color_trc = static_cast<AVColorTransferCharacteristic>(transfer);
    frame->colorspace = AVCOL_SPC_BT2020_NCL;
    frame->color_range = AVCOL_RANGE_MPEG;
    return frame;
}

std::function<AvFramePtr()> OfCodes(Codes (*code)(int, int))
{
    return [code] { return FrameOfCodes(code); };
}

const LutCase kCases[] = {
    {"GradedPq", GradedPq, Conf::Transfer::PQ, std::nullopt},
    {"GradedPqP010", GradedPq, Conf::Transfer::PQ, std::nullopt, true},
    {"GradedHlg", GradedHlg, Conf::Transfer::HLG, std::nullopt},
    {"NearBlackPq", OfCodes(NearBlack), Conf::Transfer::PQ, 1000.0},
    {"NearBlackHlg", OfCodes(NearBlack), Conf::Transfer::HLG, std::nullopt},
    {"SaturatedPq1000", OfCodes(Saturated), Conf::Transfer::PQ, 1000.0},
    {"SaturatedPq4000P010", OfCodes(Saturated), Conf::Transfer::PQ, 4000.0, true},
    {"GradedPqNoCompression", GradedPq, Conf::Transfer::PQ, 203.0},
    {"SaturatedHlg", OfCodes(Saturated), Conf::Transfer::HLG, std::nullopt},
    {"AbovePeakPq600", OfCodes(AbovePeak), Conf::Transfer::PQ, 600.0},
    {"AbovePeakPq1000", OfCodes(AbovePeak), Conf::Transfer::PQ, 1000.0},
    {"AbovePeakPq10000", OfCodes(AbovePeak), Conf::Transfer::PQ, 10000.0},
    {"AbovePeakHlgP010", OfCodes(AbovePeak), Conf::Transfer::HLG, std::nullopt, true},
    {"CodeSweepPq1000", OfCodes(Sweep), Conf::Transfer::PQ, 1000.0, false, false},
    {"CodeSweepHlgP010", OfCodes(Sweep), Conf::Transfer::HLG, std::nullopt, true, false},
    {"NoisePq", OfCodes(Noise), Conf::Transfer::PQ, 1000.0, false, false},
    {"NoiseHlg", OfCodes(Noise), Conf::Transfer::HLG, std::nullopt, false, false},
};

struct Difference {
    double psnr = 0;
    int worst = 0;
};

Difference Compare(const FramePtr& table, const FramePtr& exact)
{
    const Ostrind::Proc::IDataVideo& a = *table;
    const Ostrind::Proc::IDataVideo& b = *exact;
    const auto planeA = a.GetPlane(0);
    const auto planeB = b.GetPlane(0);
    double squares = 0;
    std::size_t samples = 0;
    Difference d;
    for (std::uint64_t row = 0; row < planeA.rows; ++row) {
        const std::uint8_t* lineA = planeA.data + static_cast<std::int64_t>(row) * planeA.stride;
        const std::uint8_t* lineB = planeB.data + static_cast<std::int64_t>(row) * planeB.stride;
        for (std::uint64_t i = 0; i < planeA.rowBytes; ++i) {
            if (i % 4 == 3) {
                continue; // the unused byte of bgr0
            }
            const int difference = std::abs(int{lineA[i]} - int{lineB[i]});
            squares += double(difference) * difference;
            d.worst = std::max(d.worst, difference);
            ++samples;
        }
    }
    const double mse = squares / static_cast<double>(samples);
    d.psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    return d;
}

class HdrTable : public testing::TestWithParam<LutCase> {};

// Within 45 dB of the exact road over the whole picture, and no pixel more than a few levels off.
TEST_P(HdrTable, MatchesTheExactRoad)
{
    const LutCase& c = GetParam();
    AvFramePtr frame = Tagged(c.make(), c.transfer);
    if (c.p010) {
        frame = Tagged(AsP010(*frame), c.transfer);
    }
    DisplayOptions options;
    options.hdrPeak = c.peak;
    const FramePtr wrapped = WrapFrame(*frame);
    const FramePtr table = ForDisplay(wrapped, options, HdrRoad::Table);
    const FramePtr exact = ForDisplay(wrapped, options, HdrRoad::Exact);
    ASSERT_EQ(table->GetPixelFormat(), exact->GetPixelFormat());
    ASSERT_EQ(table->GetColorSpace(), exact->GetColorSpace());
    ASSERT_EQ(table->GetFrameInfo(), exact->GetFrameInfo());
    const Difference d = Compare(table, exact);
    RecordProperty("psnr", std::to_string(d.psnr));
    RecordProperty("worst", d.worst);
    if (c.colours) {
        EXPECT_GE(d.psnr, 45.0);
        EXPECT_LE(d.worst, 8);
    } else {
        EXPECT_GE(d.psnr, 35.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Display, HdrTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LutCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Frames of odd width and height, which the exact road pads to whole chroma samples and the table
// reads as they are: the same picture.
TEST(HdrTable, OddSizesMatchTheExactRoad)
{
    AvFramePtr odd(av_frame_clone(Tagged(GradedPq(), Conf::Transfer::PQ).get()));
    odd->width = kWidth - 1;
    odd->height = kHeight - 1;
    const FramePtr wrapped = WrapFrame(*odd);
    const FramePtr table = ForDisplay(wrapped, {}, HdrRoad::Table);
    EXPECT_EQ(table->GetFrameInfo(), Conf::FrameInfo(kWidth - 1, kHeight - 1, 1, 1));
    const Difference d = Compare(table, ForDisplay(wrapped, {}, HdrRoad::Exact));
    EXPECT_GE(d.psnr, 45.0);
    EXPECT_LE(d.worst, 8);
}

// The AVX2 loops (reading the rows, interpolating in the table) give the plain loops' bytes: on
// every code (noise), at widths that leave the vector loops a tail, in both layouts.
TEST(HdrTableLoops, Avx2AndPlainGiveTheSameBytes)
{
    struct Layout {
        int transfer;
        bool p010;
        int width;
        int height;
    };
    for (const Layout& layout :
         {Layout{Conf::Transfer::PQ, false, kWidth, kHeight}, Layout{Conf::Transfer::HLG, true, kWidth, kHeight},
          Layout{Conf::Transfer::PQ, true, kWidth - 5, kHeight - 1}, Layout{Conf::Transfer::HLG, false, 7, 3}}) {
        AvFramePtr frame = Tagged(FrameOfCodes(Noise), layout.transfer);
        if (layout.p010) {
            frame = Tagged(AsP010(*frame), layout.transfer);
        }
        frame->width = layout.width;
        frame->height = layout.height;
        Ostrind::Av::Detail::ZimgRequest request;
        request.matrix = Conf::Matrix::BT2020NCL;
        request.primaries = Conf::Primaries::BT2020;
        request.transfer = layout.transfer;
        request.light = Ostrind::Av::Detail::Light::ToneMapped;
        request.peak = 1000;
        const FramePtr wrapped = WrapFrame(*frame);
        const Difference d = Compare(Ostrind::Av::Detail::DisplayThroughHdrLut(wrapped, request, false),
                                     Ostrind::Av::Detail::DisplayThroughHdrLut(wrapped, request, true));
        EXPECT_EQ(d.worst, 0) << layout.width << " x " << layout.height;
    }
}

// The interpolation alone, at the values where its branches turn: the points of the cube, ties
// between fractions, the clips below 0 and above the top, the seam at 1.
TEST(HdrTableLoops, Avx2AndPlainAgreeAtTheEdgesOfTheCube)
{
    const Ostrind::Av::Detail::HdrLut lut(Conf::Transfer::PQ, Conf::Primaries::BT2020, 1000);
    const std::vector<float> values = {-0.5f,      0.0f,  1.0f / 64,    0.5f,  0.5f + 1.0f / 128,
                                       63.0f / 64, 1.0f,  1.0f + 1e-6f, 1.03f, 1.25f,
                                       1.5f,       1.75f, 0.3f,         0.7f};
    std::vector<float> r;
    std::vector<float> g;
    std::vector<float> b;
    for (const float x : values) {
        for (const float y : values) {
            for (const float z : values) {
                r.push_back(x);
                g.push_back(y);
                b.push_back(z);
            }
        }
    }
    const Ostrind::Av::Detail::HdrLut::Matrix identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const auto count = static_cast<unsigned>(r.size());
    std::vector<std::uint32_t> fast(count);
    std::vector<std::uint32_t> plain(count);
    lut.MapRow(identity, r.data(), g.data(), b.data(), fast.data(), count);
    lut.MapRowPlain(identity, r.data(), g.data(), b.data(), plain.data(), count);
    EXPECT_EQ(fast, plain);
}

} // namespace
