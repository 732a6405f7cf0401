// SPDX-License-Identifier: MIT
#include "ColorBars.h"
#include "EffectTestSupport.h"

#include <Ostrind/Framework.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Ostrind {
namespace Testing {
namespace {

using SizeModes = Proc::SettingsResizer::SizeModes;
using CustomModes = Proc::SettingsResizer::CustomModes;

// Drives the resizer over colour bars, flat colours, noise and thin lines, and checks the size it
// picks, the values it writes, its refusals and its use from several threads. Process works on a
// handle passed by reference: it returns true when it has put a new frame there, so most tests
// keep a second handle to the input and compare pointers afterwards. Bars are compared with known
// colours at their centres. Noise and lines are compared with ReferenceValue, which applies the
// filter in real numbers with the weights from SourceWeights. Tables of cases drive the tests, and
// SCOPED_TRACE or a generated name tells which case failed.
Conf::FrameInfo Size(std::uint32_t width, std::uint32_t height)
{
    return Conf::FrameInfo(width, height, 1, 1);
}

// One row of the size table. The target matters to the Custom mode alone: the "original" row names
// 768 x 576 and still expects its 720 x 576 frame to be left as it is.
struct ModeCase {
    std::string name;
    Conf::FrameInfo source;
    SizeModes mode;
    CustomModes custom;
    Conf::FrameInfo target;
    std::optional<Conf::FrameInfo> expected; // none: the frame is left in the handle
};

// Each mode on frames with and without square pixels; the fitted modes keep the displayed
// shape (720 × 576 at 16:15 shows as 768 × 576).
TEST(ResizerModeTest, GivesTheSizeEachModeNames)
{
    const Conf::FrameInfo pal(720, 576, 16, 15);
    // The fitted sizes follow from the displayed 4:3 shape. Within 400 x 400 the width is the
    // limit, giving 400 x 300; within 2000 x 300 it is the height, giving 400 x 300 again. Filling
    // takes the other side as the limit: 400 high needs 533.3 across, rounded to 533, and 2000
    // across needs 1500 down. Halves round up, so 721 x 577 becomes 361 x 289, and a quarter of
    // one pixel stays one pixel, which leaves nothing to do. A ratio of 0:7 counts as 1:1, so 100
    // x 50 fits a 50 pixel square as 50 x 25.
    const std::vector<ModeCase> cases = {
        {"original", pal, SizeModes::Original, CustomModes::Exact, Size(768, 576), std::nullopt},
        {"half", pal, SizeModes::Half, CustomModes::Exact, Size(0, 0), Conf::FrameInfo(360, 288, 16, 15)},
        {"half of odd sides", Conf::FrameInfo(721, 577, 1, 1), SizeModes::Half, CustomModes::Exact, Size(0, 0),
         Conf::FrameInfo(361, 289, 1, 1)},
        {"quarter", pal, SizeModes::Quarter, CustomModes::Exact, Size(0, 0), Conf::FrameInfo(180, 144, 16, 15)},
        {"quarter of one pixel", Size(1, 1), SizeModes::Quarter, CustomModes::Exact, Size(0, 0), std::nullopt},
        {"double", pal, SizeModes::Double, CustomModes::Exact, Size(0, 0), Conf::FrameInfo(1440, 1152, 16, 15)},
        {"exact", pal, SizeModes::Custom, CustomModes::Exact, Size(768, 576), Size(768, 576)},
        {"exact, same size, other ratio", pal, SizeModes::Custom, CustomModes::Exact, Size(720, 576), Size(720, 576)},
        {"exact, nothing to do", Size(64, 48), SizeModes::Custom, CustomModes::Exact, Size(64, 48), std::nullopt},
        {"fit within a square", pal, SizeModes::Custom, CustomModes::FitWithin, Size(400, 400), Size(400, 300)},
        {"fit within a wide box", pal, SizeModes::Custom, CustomModes::FitWithin, Size(2000, 300), Size(400, 300)},
        {"fill a square", pal, SizeModes::Custom, CustomModes::Fill, Size(400, 400), Size(533, 400)},
        {"fill a wide box", pal, SizeModes::Custom, CustomModes::Fill, Size(2000, 300), Size(2000, 1500)},
        {"fit within, zero ratio as square", Conf::FrameInfo(100, 50, 0, 7), SizeModes::Custom, CustomModes::FitWithin,
         Size(50, 50), Size(50, 25)},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Not the kSrgb used by other tests here, so a resizer that stamped that on its output
        // instead of carrying the source's colour space over would fail.
        const Conf::ColorSpace colorSpace{Conf::kSrgbLinear};
        const auto source = MakeColorBars(PIX_FMT_BGR0, c.source.width, c.source.height, c.source.aspectNum,
                                          c.source.aspectDen, colorSpace);
        Resizer resizer(c.mode, c.custom, c.target, Proc::SettingsResizer::RESIZE_BILINEAR);
        // The second handle keeps the input alive, so its address cannot be reused by a new frame
        // and the pointer comparisons below mean what they say.
        auto frame = source;
        const bool replaced = resizer.effect->Process(frame);
        // With no expected size, both signs of an untouched frame are checked: the false result
        // and the same pointer in the handle.
        if (!c.expected) {
            EXPECT_FALSE(replaced);
            EXPECT_EQ(frame.get(), source.get());
            continue;
        }
        EXPECT_TRUE(replaced);
        ASSERT_NE(frame.get(), source.get());
        EXPECT_EQ(frame->GetFrameInfo(), *c.expected);
        EXPECT_EQ(frame->GetPixelFormat(), PIX_FMT_BGR0);
        EXPECT_EQ(frame->GetColorSpace(), colorSpace);
        if (c.expected->width == c.source.width && c.expected->height == c.source.height) {
            // Only the ratio changed: the pixels are the source's.
            EXPECT_EQ(PlaneBytes(*frame), PlaneBytes(*source));
        }
    }
}

// One filter run for the parameterised test. The option is passed to the resizer as a plain number
// and also picks the word in ScaleName, so both must count the filters in the same order.
struct ScaleCase {
    PixFmt format;
    std::int32_t option;
    Conf::FrameInfo from;
    Conf::FrameInfo to;
};

// Builds the test name from the format, filter and both sizes, so a case from 64 x 4 to 37 x 7
// with option 2 ends in "_bilinear_64x4_to_37x7". These four parts are what sets the cases apart,
// and GoogleTest needs a different name for each.
std::string ScaleName(const ::testing::TestParamInfo<ScaleCase>& info)
{
    static const char* const kFilters[] = {"nearest", "linear", "bilinear", "box"};
    std::string name = FormatName(info.param.format) + "_" + kFilters[info.param.option] + "_" +
                       std::to_string(info.param.from.width) + "x" + std::to_string(info.param.from.height) + "_to_" +
                       std::to_string(info.param.to.width) + "x" + std::to_string(info.param.to.height);
    // GoogleTest takes only letters, digits and underscores in a parameter name, so anything else
    // becomes an underscore. The cast matters because isalnum is undefined for a negative char.
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

// Crosses nine formats with four filters and three size changes, 108 cases in all. A new filter
// number needs a wider loop here and a word in ScaleName's table, which is indexed without a
// check.
std::vector<ScaleCase> AllScales()
{
    const std::vector<PixFmt> formats = {PIX_FMT_BGR0,  PIX_FMT_BGRA,    PIX_FMT_RGBA, PIX_FMT_RGB24,  PIX_FMT_RGB0,
                                         PIX_FMT_GRAY8, PIX_FMT_YUV420P, PIX_FMT_NV12, PIX_FMT_RGB48LE};
    const std::vector<std::pair<Conf::FrameInfo, Conf::FrameInfo>> sizes = {
        {Conf::FrameInfo(720, 576, 16, 15), Size(768, 576)}, // the library's square-pixel case
        {Size(720, 576), Size(360, 288)},                    // shrinking
        {Size(64, 4), Size(37, 7)},                          // odd sizes, growing down, shrinking across
    };
    std::vector<ScaleCase> cases;
    for (const PixFmt format : formats) {
        for (std::int32_t option = 0; option <= 3; ++option) {
            for (const auto& [from, to] : sizes) {
                cases.push_back({format, option, from, to});
            }
        }
    }
    return cases;
}

// The value at (x, y) that identifies a bar in each format: the colour in the RGB formats, luma
// in the YUV ones, 8-bit levels for RGB48.
std::vector<int> Sample(const Proc::IDataVideo& frame, std::uint32_t x, std::uint32_t y)
{
    const Proc::Details::PlaneTemplate<1> plane = frame.GetPlane(0);
    // The row number is widened before the multiplication, so the byte offset is worked out in 64
    // bits.
    const std::uint8_t* row = plane.data + static_cast<std::int64_t>(y) * plane.stride;
    switch (frame.GetPixelFormat()) {
    case PIX_FMT_YUV420P:
    case PIX_FMT_NV12:
        // Plane 0 holds one luma byte per pixel in both formats, so x is the byte offset and a
        // single value comes back.
        return {row[x]};
    case PIX_FMT_RGB48LE: {
        // Each 16-bit component is put together low byte first. Dividing by 257 maps 65535 to 255
        // and 49087 to 191, but it truncates: 49086 gives 190. The tolerance of one level in the
        // test covers that.
        const std::uint8_t* p = row + 6 * x;
        return {(p[0] | p[1] << 8) / 257, (p[2] | p[3] << 8) / 257, (p[4] | p[5] << 8) / 257};
    }
    default: {
        const Rgba pixel = PixelAt(frame, x, y);
        return {pixel.r, pixel.g, pixel.b, pixel.a};
    }
    }
}

// Must return as many values, in the same order, as Sample does for the format: one for YUV, three
// for RGB48 and four for the rest, where formats without alpha expect 255 in the fourth.
std::vector<int> ExpectedSample(PixFmt format, std::size_t bar)
{
    switch (format) {
    case PIX_FMT_YUV420P:
    case PIX_FMT_NV12:
        return {kBarsYuv709[bar].y};
    case PIX_FMT_RGB48LE:
        return {kBarsRgb[bar].r, kBarsRgb[bar].g, kBarsRgb[bar].b};
    case PIX_FMT_GRAY8:
        return {kBarsGrey[bar], kBarsGrey[bar], kBarsGrey[bar], 255};
    default:
        return {kBarsRgb[bar].r, kBarsRgb[bar].g, kBarsRgb[bar].b, 255};
    }
}

class ResizerScaleTest : public ::testing::TestWithParam<ScaleCase> {};

// Every filter on libyuv's formats and libswscale's: size, format, colour space, and the bars
// where they should be.
TEST_P(ResizerScaleTest, ScalesBarsToTheTarget)
{
    const ScaleCase& c = GetParam();
    // The resizer has only to carry this tag along. The expected colours come from the same tables
    // whatever the tag says, so a conversion of the samples would show as wrong bars.
    const Conf::ColorSpace colorSpace{Conf::Primaries::BT2020, Conf::Transfer::PQ, Conf::Matrix::BT2020NCL};
    const auto source =
        MakeColorBars(c.format, c.from.width, c.from.height, c.from.aspectNum, c.from.aspectDen, colorSpace);
    Resizer resizer(SizeModes::Custom, CustomModes::Exact, c.to, c.option);
    auto frame = source;
    EXPECT_TRUE(resizer.effect->Process(frame));
    ASSERT_NE(frame.get(), source.get());
    EXPECT_EQ(frame->GetFrameInfo(), Size(c.to.width, c.to.height));
    EXPECT_EQ(frame->GetPixelFormat(), c.format);
    EXPECT_EQ(frame->GetColorSpace(), colorSpace);
    // The 37 pixel target ends here with its size, format and colour space checked; the 360 and
    // 768 pixel ones go on to the colours.
    if (c.to.width < 8 * 8) {
        return; // bars a few pixels wide: every pixel is near an edge
    }
    // The first and last rows are where a filter runs out of neighbours above or below; for 576
    // rows these are 0, 288 and 575.
    for (std::uint32_t y : {0u, c.to.height / 2, c.to.height - 1}) {
        for (std::size_t bar = 0; bar < kBarCount; ++bar) {
            const std::vector<int> actual = Sample(*frame, BarCentre(bar, c.to.width), y);
            const std::vector<int> expected = ExpectedSample(c.format, bar);
            // Fatal on purpose, since the loop below indexes both vectors by the length of one.
            ASSERT_EQ(actual.size(), expected.size());
            for (std::size_t i = 0; i < actual.size(); ++i) {
                // Alpha and Qt's filler must stay exactly opaque; inside a bar no filter changes a colour
                // by more than rounding.
                EXPECT_NEAR(actual[i], expected[i], i == 3 ? 0 : 1)
                    << kBarNames[bar] << " at row " << y << ", component " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, ResizerScaleTest, ::testing::ValuesIn(AllScales()), ScaleName);

// Each bad setting must throw, name the offending value in its message and leave the caller's
// frame in place.
TEST(ResizerErrorTest, RefusesAnEmptyTargetAndUnknownValues)
{
    struct Case {
        std::string name;
        SizeModes mode;
        CustomModes custom;
        Conf::FrameInfo target;
        std::int32_t option;
        std::string message;
    };
    // One empty side is enough to refuse a target, in the fitted modes too. The row with option -1
    // uses the Original mode, which has nothing to scale, so the filter number has to be checked
    // before the resizer decides to leave the frame alone.
    const std::vector<Case> cases = {
        {"zero width", SizeModes::Custom, CustomModes::Exact, Size(0, 576), 2, "0 x 576"},
        {"zero height", SizeModes::Custom, CustomModes::Exact, Size(768, 0), 2, "768 x 0"},
        {"zero fit", SizeModes::Custom, CustomModes::FitWithin, Size(0, 0), 2, "0 x 0"},
        {"zero fill", SizeModes::Custom, CustomModes::Fill, Size(0, 5), 2, "0 x 5"},
        {"unknown filter", SizeModes::Custom, CustomModes::Exact, Size(768, 576), 9, "resize option 9"},
        {"unknown filter, nothing to scale", SizeModes::Original, CustomModes::Exact, Size(0, 0), -1,
         "resize option -1"},
        {"unknown size mode", static_cast<SizeModes>(17), CustomModes::Exact, Size(768, 576), 2, "size mode 17"},
        {"unknown custom mode", SizeModes::Custom, static_cast<CustomModes>(5), Size(768, 576), 2, "custom mode 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = MakeColorBars(PIX_FMT_BGR0, 64, 4, 16, 15, kSrgb);
        Resizer resizer(c.mode, c.custom, c.target, c.option);
        auto frame = source;
        // Caught by hand because the message is checked as well as the type. ADD_FAILURE does not
        // end the test, so the check of the handle and the remaining cases still run.
        try {
            resizer.effect->Process(frame);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr(c.message));
        }
        // A refusal must not leave a half-made or empty frame in the handle.
        EXPECT_EQ(frame.get(), source.get());
    }
}

TEST(ResizerErrorTest, RefusesAFormatNeitherLibraryScales)
{
    // libswscale reads Bayer patterns but cannot write them.
    const auto factory = Core::CoreManager::Instance().GetFrameFactory();
    // The target size and filter are valid, which leaves the format as the reason to refuse. The
    // samples are not filled in, as no value is read from the result.
    auto frame = factory->CreateDataVideo(kSrgb, PIX_FMT_BAYER_RGGB8, Conf::FrameInfo(16, 4, 1, 1));
    Resizer resizer(SizeModes::Custom, CustomModes::Exact, Size(32, 8), 2);
    try {
        resizer.effect->Process(frame);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("bayer_rggb8"));
    }
}

// One resizer from many threads: the same frames as one thread makes, on both libraries.
TEST(ResizerConcurrencyTest, ManyThreadsGetTheSameFrames)
{
    Resizer resizer(SizeModes::Custom, CustomModes::Exact, Size(768, 576), 2);
    std::vector<boost::intrusive_ptr<Proc::IDataVideo>> inputs;
    std::vector<std::vector<std::uint8_t>> expected;
    // The formats are mixed so that one resizer meets different ones in turn. The expected bytes
    // are made here one after another, before the threaded run begins.
    for (const PixFmt format : {PIX_FMT_BGR0, PIX_FMT_RGB24, PIX_FMT_GRAY8, PIX_FMT_YUV420P}) {
        inputs.push_back(MakeColorBars(format, 720, 576, 16, 15, kSrgb));
        auto frame = inputs.back();
        resizer.effect->Process(frame);
        expected.push_back(PlaneBytes(*frame));
    }
    ExpectSameFramesOnEveryThread(*resizer.effect, inputs, expected, 8, 5);
}

// A packed or grey frame of one colour: `bytes` repeated over every pixel.
boost::intrusive_ptr<Proc::IDataVideo> MakeFlatFrame(PixFmt format, std::uint32_t width, std::uint32_t height,
                                                     const std::vector<std::uint8_t>& bytes)
{
    auto frame = Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(kSrgb, format, Size(width, height));
    const Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(0);
    // Writes rowBytes and not the whole stride, so padding stays as it was. The pattern restarts
    // on each row and fits the pixels only if `bytes` holds exactly one pixel; an empty vector
    // would divide by zero. Only plane 0 is filled, which is why planar formats do not belong
    // here.
    for (std::uint64_t row = 0; row < plane.rows; ++row) {
        std::uint8_t* line = plane.data + static_cast<std::int64_t>(row) * plane.stride;
        for (std::uint64_t x = 0; x < plane.rowBytes; ++x) {
            line[x] = bytes[x % bytes.size()];
        }
    }
    return frame;
}

// Describes a packed format for the byte-level tests: the bytes in one pixel and the place of a
// byte that is not a real channel. Alpha in BGRA and RGBA has no filler entry, as it is filtered
// like a colour.
struct PackedLayout {
    PixFmt format;
    int bytes;
    int filler; // the byte Qt reads as opaque, which must come out 255; -1 where there is none
};

const std::vector<PackedLayout> kPackedLayouts = {
    {PIX_FMT_BGR0, 4, 3},  {PIX_FMT_RGB0, 4, 3},   {PIX_FMT_BGRA, 4, -1},
    {PIX_FMT_RGBA, 4, -1}, {PIX_FMT_RGB24, 3, -1}, {PIX_FMT_GRAY8, 1, -1},
};

// Width growing alone, each mix of one side growing and the other shrinking, a single pixel spread
// out and a whole picture gathered into one pixel. No pair keeps its size, so Process must report
// a new frame for each.
const std::vector<std::pair<Conf::FrameInfo, Conf::FrameInfo>> kExactSizes = {
    {Size(720, 576), Size(768, 576)}, {Size(64, 4), Size(37, 7)}, {Size(100, 50), Size(333, 41)},
    {Size(1, 1), Size(5, 3)},         {Size(9, 9), Size(1, 1)},
};

// Bilinear and box filtering keep a flat colour exactly: opaque alpha stays 255, and the filler
// comes out 255 whatever the source held there.
TEST(ResizerExactnessTest, FlatColoursStayExactly)
{
    // The last two colours hold 0 and 77 in the fourth byte. BGRA and RGBA must keep those values,
    // while BGR0 and RGB0 must turn them into 255. Shorter pixels use only the leading bytes.
    const std::vector<std::vector<std::uint8_t>> colours = {
        {255, 255, 255, 255}, {191, 17, 0, 255}, {1, 254, 128, 255}, {0, 0, 0, 0}, {200, 100, 50, 77}};
    for (const PackedLayout& layout : kPackedLayouts) {
        for (const auto& colour : colours) {
            for (const auto& [from, to] : kExactSizes) {
                for (const std::int32_t option :
                     {Proc::SettingsResizer::RESIZE_BILINEAR, Proc::SettingsResizer::RESIZE_BOX}) {
                    const std::vector<std::uint8_t> bytes(colour.begin(), colour.begin() + layout.bytes);
                    SCOPED_TRACE(FormatName(layout.format) + " " + std::to_string(bytes[0]) + ", filter " +
                                 std::to_string(option) + ", " + std::to_string(from.width) + " x " +
                                 std::to_string(from.height) + " to " + std::to_string(to.width) + " x " +
                                 std::to_string(to.height));
                    std::vector<std::uint8_t> expected = bytes;
                    if (layout.filler >= 0) {
                        expected[static_cast<std::size_t>(layout.filler)] = 255;
                    }
                    const Resizer resizer = ExactResizer(to.width, to.height, option);
                    auto frame = MakeFlatFrame(layout.format, from.width, from.height, bytes);
                    ASSERT_TRUE(resizer.effect->Process(frame));
                    const std::vector<std::uint8_t> actual = PlaneBytes(*frame);
                    std::size_t wrong = 0;
                    // Wrong bytes are counted and reported once, so a broken filter gives one line
                    // per case and not one per byte. The modulo lines up only while the bytes are
                    // whole pixels back to back: one byte of padding would shift a three-byte
                    // pattern.
                    for (std::size_t i = 0; i < actual.size(); ++i) {
                        wrong += actual[i] != expected[i % expected.size()] ? 1 : 0;
                    }
                    EXPECT_EQ(wrong, 0u) << "of " << actual.size() << " bytes";
                }
            }
        }
    }
}

// The source samples destination position d reads along one side, with their weights in real
// numbers: on a side that shrinks, the mean over d's footprint (partly covered pixels weighed by
// how much of them it covers); otherwise bilinear between the two nearest samples, pixel centres
// mapped onto each other.
std::vector<std::pair<std::uint32_t, double>> SourceWeights(std::uint32_t d, std::uint32_t srcSize,
                                                            std::uint32_t dstSize)
{
    // For 64 to 37 the footprint is 1.73 pixels wide. Destination 0 covers all of pixel 0 and 0.73
    // of pixel 1, which gives weights of about 0.578 and 0.422. Dividing by the scale makes the
    // weights add up to one.
    if (dstSize < srcSize) {
        const double scale = static_cast<double>(srcSize) / dstSize;
        const double low = d * scale;
        const double high = (d + 1) * scale;
        std::vector<std::pair<std::uint32_t, double>> weights;
        // Starts at the pixel that holds the low edge. The bound on srcSize is needed besides the
        // one on high, as rounding may put the last footprint's end just past the side and the
        // caller would then read beyond the row.
        for (auto i = static_cast<std::uint32_t>(low); i < srcSize && i < high; ++i) {
            const double covered = std::min<double>(high, i + 1) - std::max<double>(low, i);
            if (covered > 0) {
                weights.emplace_back(i, covered / scale);
            }
        }
        return weights;
    }
    // For 720 to 768, destination 0 maps to -0.03 and is clamped to sample 0, while destination 1
    // maps to 0.906 and takes 0.094 of sample 0 and 0.906 of sample 1. A side that keeps its size
    // maps each position onto itself with a second weight of zero.
    const double position = std::max(0.0, (d + 0.5) * srcSize / dstSize - 0.5);
    const auto first = std::min(static_cast<std::uint32_t>(position), srcSize - 1);
    const std::uint32_t second = std::min(first + 1, srcSize - 1);
    // At the far edge both indices name the last sample, and a zero weight lets the first entry
    // carry it all. Destination 767 of 768 maps to 719.03 and reads sample 719 alone.
    const double weight = first == srcSize - 1 ? 0.0 : position - first;
    return {{first, 1 - weight}, {second, weight}};
}

// The value the filter gives at (x, y) in real numbers, for one channel of a packed plane.
double ReferenceValue(const Proc::Details::PlaneTemplate<1>& in, int bytesPerPixel, int channel,
                      const Conf::FrameInfo& from, const Conf::FrameInfo& to, std::uint32_t x, std::uint32_t y)
{
    double value = 0;
    // The filter is separable, so each sample counts with the product of its row and column
    // weights, and one side can shrink while the other grows. Nothing is rounded on the way. The
    // caller must keep x and y inside the target and channel below bytesPerPixel.
    for (const auto& [row, down] : SourceWeights(y, from.height, to.height)) {
        for (const auto& [column, across] : SourceWeights(x, from.width, to.width)) {
            value +=
                down * across * in.data[static_cast<std::int64_t>(row) * in.stride + column * bytesPerPixel + channel];
        }
    }
    return value;
}

// Every value of a noisy picture (the hardest gradient) is within 1 level of the filter in real
// numbers: bilinear where a side grows, the footprint's mean where it shrinks.
TEST(ResizerExactnessTest, ValuesWithinOneLevelOfRealFiltering)
{
    for (const PackedLayout& layout : kPackedLayouts) {
        for (const auto& [from, to] : kExactSizes) {
            SCOPED_TRACE(FormatName(layout.format) + " " + std::to_string(from.width) + " x " +
                         std::to_string(from.height) + " to " + std::to_string(to.width) + " x " +
                         std::to_string(to.height));
            const auto source = MakeNoiseFrame(layout.format, from.width, from.height);
            const Resizer resizer = ExactResizer(to.width, to.height, Proc::SettingsResizer::RESIZE_BILINEAR);
            auto frame = source;
            ASSERT_TRUE(resizer.effect->Process(frame));
            // The cast to const selects the read-only plane, PlaneTemplate<1>, which
            // ReferenceValue takes; the plain handle gives PlaneTemplate<0>, as in MakeFlatFrame.
            const Proc::Details::PlaneTemplate<1> in = static_cast<const Proc::IDataVideo&>(*source).GetPlane(0);
            const Proc::Details::PlaneTemplate<1> out = static_cast<const Proc::IDataVideo&>(*frame).GetPlane(0);
            double worst = 0;
            for (std::uint32_t y = 0; y < to.height; ++y) {
                for (std::uint32_t x = 0; x < to.width; ++x) {
                    for (int c = 0; c < layout.bytes; ++c) {
                        // The filler is set to 255 and not filtered, so it has no reference value.
                        // A layout without one holds -1, which matches no channel, and all its
                        // bytes are compared.
                        if (c == layout.filler) {
                            continue;
                        }
                        const double expected = ReferenceValue(in, layout.bytes, c, from, to, x, y);
                        const int actual = out.data[static_cast<std::int64_t>(y) * out.stride + x * layout.bytes + c];
                        // Only the largest error is kept, so each picture ends in one check that
                        // reports how far off it was.
                        worst = std::max(worst, std::abs(actual - expected));
                    }
                }
            }
            EXPECT_LE(worst, 1.0);
        }
    }
}

// Thin lines survive shrinking: a one-pixel white line every 8 columns (or rows, or both) comes
// out at the area mean with bilinear and box filtering, on whichever side shrinks.
TEST(ResizerShrinkTest, ThinLinesKeepTheirAreaMean)
{
    struct Case {
        const char* what;
        Conf::FrameInfo from;
        Conf::FrameInfo to;
        bool columns; // white columns every 8 pixels
        bool rows;    // white rows every 8 pixels
    };
    // Shrinking by 8 puts one white column in each footprint, so every output pixel is near 255 /
    // 8 = 31.9. Blending just the two nearest samples would miss most of the lines. At 3.2 the
    // output is uneven: a footprint holding a line gives 255 / 3.2 = 79.7 and the others give 0,
    // yet two in five hold one, so the mean is 31.9 again.
    const std::vector<Case> cases = {
        {"both sides, columns", Size(800, 64), Size(100, 8), true, false},
        {"width alone, columns", Size(800, 8), Size(100, 8), true, false},
        {"height alone, rows", Size(16, 640), Size(16, 80), false, true},
        {"width alone by 3.2, columns", Size(800, 8), Size(250, 8), true, false},
        {"both sides, grid", Size(640, 480), Size(80, 60), true, true},
        {"width shrinks, height grows, columns", Size(800, 4), Size(100, 9), true, false},
    };
    for (const PackedLayout& layout : kPackedLayouts) {
        for (const std::int32_t option : {Proc::SettingsResizer::RESIZE_BILINEAR, Proc::SettingsResizer::RESIZE_BOX}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(FormatName(layout.format) + ", filter " + std::to_string(option) + ", " + c.what);
                auto frame = MakeFlatFrame(layout.format, c.from.width, c.from.height,
                                           std::vector<std::uint8_t>(static_cast<std::size_t>(layout.bytes), 0));
                const Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(0);
                for (std::uint32_t y = 0; y < c.from.height; ++y) {
                    for (std::uint32_t x = 0; x < c.from.width; ++x) {
                        // A crossing in the grid is white once, not twice, so an 8 x 8 block holds
                        // 8 + 8 - 1 = 15 white pixels.
                        if ((c.columns && x % 8 == 0) || (c.rows && y % 8 == 0)) {
                            // Every byte of the pixel is set, filler and alpha included, so all
                            // channels carry the same picture and comparing channel 0 below is
                            // enough.
                            std::fill_n(plane.data + static_cast<std::int64_t>(y) * plane.stride + x * layout.bytes,
                                        layout.bytes, 255);
                        }
                    }
                }
                // Taken after the lines are drawn and before Process swaps the handle, so the
                // drawn picture stays alive for the reference values.
                const auto source = frame;
                const Resizer resizer = ExactResizer(c.to.width, c.to.height, option);
                ASSERT_TRUE(resizer.effect->Process(frame));
                const Proc::Details::PlaneTemplate<1> in = static_cast<const Proc::IDataVideo&>(*source).GetPlane(0);
                const Proc::Details::PlaneTemplate<1> out = static_cast<const Proc::IDataVideo&>(*frame).GetPlane(0);
                double worst = 0;
                double total = 0;
                for (std::uint32_t y = 0; y < c.to.height; ++y) {
                    for (std::uint32_t x = 0; x < c.to.width; ++x) {
                        const double expected = ReferenceValue(in, layout.bytes, 0, c.from, c.to, x, y);
                        const int actual = out.data[static_cast<std::int64_t>(y) * out.stride + x * layout.bytes];
                        worst = std::max(worst, std::abs(actual - expected));
                        total += actual;
                    }
                }
                EXPECT_LE(worst, 1.0);
                // The picture's mean is the source's: 1/8 white for lines, 15/64 for the grid.
                const double mean = total / (c.to.width * c.to.height);
                // Unlike the check of single pixels, this one does not rest on SourceWeights: the
                // expected mean, 31.9 for lines and 59.8 for the grid, comes straight from the
                // share of white in the source.
                EXPECT_NEAR(mean, 255.0 * (c.columns && c.rows ? 15.0 / 64 : 1.0 / 8), 1.0);
            }
        }
    }
}

} // namespace
} // namespace Testing
} // namespace Ostrind
