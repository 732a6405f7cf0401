// SPDX-License-Identifier: MIT
#include "AvTestSupport.h"
#include "FfmpegColour.h"
#include "HdrFromSdr.h"
#include "TestVideo.h"

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Framework.h>

#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace Conf = Ostrind::Conf;

using AvTest::AvFramePtr;
using AvTest::MakeHdr;
using AvTest::Rgb;
using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;
using Ostrind::Av::DisplayOptions;
using Ostrind::Av::ForDisplay;
using Ostrind::Av::WrapFrame;

using Conf::kSrgb;

// The SDR patches: ColorBars.h's 75 % bars above; below, full-scale colours, greys and a skin tone.
constexpr const std::array<Rgb, 8>& kBars = AvTest::kSdrBars;
constexpr const std::array<Rgb, 8>& kBright = AvTest::kSdrBright;
constexpr std::size_t kPatches = 2 * kBars.size();

AvFramePtr RgbPatches(int width, int height)
{
    return AvTest::SdrPatches(width, height);
}

// The centre of patch i (0..7 the bars, 8..15 the bright row) of a picture.
std::pair<int, int> PatchCentre(std::size_t patch, int width, int height)
{
    const int column = static_cast<int>(patch % kBars.size());
    const int x = (2 * column + 1) * width / 16;
    const int y = patch < kBars.size() ? height / 4 : 3 * height / 4;
    return {x, y};
}

Rgb Expected(std::size_t patch)
{
    return patch < kBars.size() ? kBars[patch] : kBright[patch - kBars.size()];
}

// What ImageUtils shows of a frame: its patches' centres.
std::vector<Rgb> Shown(const FramePtr& frame)
{
    const QImage image = Ostrind::Util::ImageUtils().FrameToImage(frame);
    std::vector<Rgb> colours;
    for (std::size_t patch = 0; patch < kPatches; ++patch) {
        const auto [x, y] = PatchCentre(patch, image.width(), image.height());
        const QColor colour = image.pixelColor(x, y);
        colours.push_back({colour.red(), colour.green(), colour.blue()});
    }
    return colours;
}

// The patches' centres of an RGB24 frame of FFmpeg's.
std::vector<Rgb> Patches(const AVFrame& rgb)
{
    std::vector<Rgb> colours;
    for (std::size_t patch = 0; patch < kPatches; ++patch) {
        const auto [x, y] = PatchCentre(patch, rgb.width, rgb.height);
        const std::uint8_t* pixel = rgb.data[0] + static_cast<std::ptrdiff_t>(y) * rgb.linesize[0] + 3 * x;
        colours.push_back({pixel[0], pixel[1], pixel[2]});
    }
    return colours;
}

void ExpectClose(const std::vector<Rgb>& actual, const std::vector<Rgb>& expected, int tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].r, expected[i].r, tolerance) << "patch " << i;
        EXPECT_NEAR(actual[i].g, expected[i].g, tolerance) << "patch " << i;
        EXPECT_NEAR(actual[i].b, expected[i].b, tolerance) << "patch " << i;
    }
}

void Tag(AVFrame& frame, int primaries, int transfer, int matrix, AVColorRange range)
{
    frame.color_primaries = static_cast<AVColorPrimaries>(primaries);
    frame.color_trc = static_cast<AVColorTransferCharacteristic>(transfer);
    frame.colorspace = static_cast<AVColorSpace>(matrix);
    frame.color_range = range;
}

// SDR in BT.709's primaries: each matrix, range and layout against libswscale's decoding of the
// same frame; the cases that differ only in tags keep the decoder's planes.
struct SdrCase {
    const char* name;
    AVPixelFormat format;
    int width;
    int height;
    int matrixTag; // H.273, Unspecified for untagged
    int matrix;    // the one the pixels are made with (and that untagged video is taken as)
    bool fullRange;
    bool rangeTagged;
    bool retagged; // ForDisplay's result has the frame's own plane 0
    std::optional<std::int32_t> optionMatrix = std::nullopt;
    std::optional<bool> optionFullRange = std::nullopt;
};

const SdrCase kSdrCases[] = {
    {"Bt709LimitedYuv420p", AV_PIX_FMT_YUV420P, 64, 48, Conf::Matrix::BT709, Conf::Matrix::BT709, false, true, true},
    {"Bt709FullYuv420p", AV_PIX_FMT_YUV420P, 64, 48, Conf::Matrix::BT709, Conf::Matrix::BT709, true, true, true},
    {"Bt709Yuvj420p", AV_PIX_FMT_YUVJ420P, 64, 48, Conf::Matrix::BT709, Conf::Matrix::BT709, true, true, true},
    {"Bt709LimitedYuv422p10le", AV_PIX_FMT_YUV422P10LE, 64, 48, Conf::Matrix::BT709, Conf::Matrix::BT709, false, true,
     true},
    {"Bt709LimitedNv12", AV_PIX_FMT_NV12, 64, 48, Conf::Matrix::BT709, Conf::Matrix::BT709, false, true, true},
    {"Bt709LimitedP010le", AV_PIX_FMT_P010LE, 64, 48, Conf::Matrix::BT709, Conf::Matrix::BT709, false, true, true},
    {"Bt709FullNv12", AV_PIX_FMT_NV12, 64, 48, Conf::Matrix::BT709, Conf::Matrix::BT709, true, true, false},
    {"Bt601LimitedYuv420p", AV_PIX_FMT_YUV420P, 64, 48, Conf::Matrix::SMPTE170M, Conf::Matrix::SMPTE170M, false, true,
     false},
    {"Bt470bgFullYuv444p", AV_PIX_FMT_YUV444P, 64, 48, Conf::Matrix::BT470BG, Conf::Matrix::BT470BG, true, true, false},
    {"Bt2020LimitedYuv420p10le", AV_PIX_FMT_YUV420P10LE, 64, 48, Conf::Matrix::BT2020NCL, Conf::Matrix::BT2020NCL,
     false, true, false},
    {"Bt601FullYuv420p10le", AV_PIX_FMT_YUV420P10LE, 64, 48, Conf::Matrix::SMPTE170M, Conf::Matrix::SMPTE170M, true,
     true, false},
    {"Smpte240mLimitedYuv422p", AV_PIX_FMT_YUV422P, 64, 48, Conf::Matrix::SMPTE240M, Conf::Matrix::SMPTE240M, false,
     true, false},
    {"FccLimitedYuv444p", AV_PIX_FMT_YUV444P, 64, 48, Conf::Matrix::FCC, Conf::Matrix::FCC, false, true, false},
    {"UntaggedSdIsBt601", AV_PIX_FMT_YUV420P, 720, 576, Conf::Matrix::Unspecified, Conf::Matrix::SMPTE170M, false,
     false, false},
    {"UntaggedHdIsBt709", AV_PIX_FMT_YUV420P, 1280, 720, Conf::Matrix::Unspecified, Conf::Matrix::BT709, false, false,
     true},
    {"UntaggedRangeOfYuvIsLimited", AV_PIX_FMT_YUV420P10LE, 64, 48, Conf::Matrix::BT709, Conf::Matrix::BT709, false,
     false, true},
    {"OptionMatrixOverridesTag", AV_PIX_FMT_YUV420P, 64, 48, Conf::Matrix::BT709, Conf::Matrix::SMPTE170M, false, true,
     false, Conf::Matrix::SMPTE170M},
    {"OptionRangeOverridesTag", AV_PIX_FMT_YUV420P, 64, 48, Conf::Matrix::BT709, Conf::Matrix::BT709, true, false, true,
     std::nullopt, true},
};

class SdrColours : public testing::TestWithParam<SdrCase> {};

TEST_P(SdrColours, MatchFfmpegsDecoding)
{
    const SdrCase& c = GetParam();
    const AvFramePtr rgb = RgbPatches(c.width, c.height);
    const AvFramePtr yuv = AvTest::Swscale(*rgb, c.format, c.matrix, true, c.fullRange);
    Tag(*yuv, Conf::Primaries::BT709, Conf::Transfer::BT709, c.matrixTag,
        c.rangeTagged ? (c.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG) : AVCOL_RANGE_UNSPECIFIED);
    const AvFramePtr reference = AvTest::Swscale(*yuv, AV_PIX_FMT_RGB24, c.matrix, c.fullRange, true);

    DisplayOptions options;
    options.matrix = c.optionMatrix;
    options.fullRange = c.optionFullRange;
    const FramePtr shown = ForDisplay(WrapFrame(*yuv), options);
    EXPECT_EQ(shown->GetColorSpace(), kSrgb);
    EXPECT_EQ(shown->GetFrameInfo(), WrapFrame(*yuv)->GetFrameInfo());
    const bool samePlane = static_cast<const Ostrind::Proc::IDataVideo&>(*shown).GetPlane(0).data == yuv->data[0];
    EXPECT_EQ(samePlane, c.retagged);
    ExpectClose(Shown(shown), Patches(*reference), 3);
    // And so the colours the frame was made of.
    ExpectClose(
        Shown(shown),
        [] {
            std::vector<Rgb> all;
            for (std::size_t i = 0; i < kPatches; ++i) {
                all.push_back(Expected(i));
            }
            return all;
        }(),
        4);
}

INSTANTIATE_TEST_SUITE_P(Display, SdrColours, testing::ValuesIn(kSdrCases),
                         [](const testing::TestParamInfo<SdrCase>& info) { return std::string(info.param.name); });

TEST(Display, RgbIsRetaggedAsItIs)
{
    const AvFramePtr rgb = RgbPatches(64, 48);
    const AvFramePtr gbrp = AvTest::Swscale(*rgb, AV_PIX_FMT_GBRP, Conf::Matrix::BT709, true, true);
    Tag(*gbrp, Conf::Primaries::Unspecified, Conf::Transfer::Unspecified, Conf::Matrix::Identity,
        AVCOL_RANGE_UNSPECIFIED);
    const FramePtr shown = ForDisplay(WrapFrame(*gbrp));
    EXPECT_EQ(shown->GetColorSpace(), kSrgb);
    EXPECT_EQ(static_cast<const Ostrind::Proc::IDataVideo&>(*shown).GetPlane(0).data, gbrp->data[0]);
    ExpectClose(Shown(shown), Patches(*rgb), 0);
}

// A frame that ForDisplay only retags shows its source's planes. Handed over to be shown, it is
// wrapped without a copy; its image must not follow later writes into the source that the
// caller still holds, nor write into it.
TEST(Display, AHandedOverRetaggedFrameNeverSharesTheCallersMemory)
{
    const auto factory = Ostrind::Core::CoreManager::Instance().GetFrameFactory();
    const FramePtr source = factory->CreateDataVideo(
        Conf::ColorSpace{Conf::Primaries::BT709, Conf::Transfer::BT709, Conf::Matrix::Identity}, Ostrind::PIX_FMT_BGR0,
        Conf::FrameInfo(64, 48, 1, 1));
    const auto fill = [&source](std::uint8_t level) {
        const auto plane = source->GetPlane(0);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::memset(plane.data + static_cast<std::int64_t>(row) * plane.stride, level, plane.rowBytes);
        }
    };
    fill(0x40);
    FramePtr shown = ForDisplay(source);
    ASSERT_NE(shown.get(), source.get());
    QImage image = Ostrind::Util::ImageUtils().FrameToImage(std::move(shown));
    ASSERT_FALSE(image.isNull());
    fill(0xc0);
    EXPECT_EQ(image.pixel(10, 10), qRgb(0x40, 0x40, 0x40));
    image.setPixel(0, 0, qRgb(0, 0, 0));
    EXPECT_EQ(static_cast<const Ostrind::Proc::IDataVideo&>(*source).GetPlane(0).data[0], 0xc0);
}

TEST(Display, GreyInBothRanges)
{
    for (const bool fullRange : {false, true}) {
        AvFramePtr grey = AvTest::NewAvFrame(AV_PIX_FMT_GRAY8, 64, 16);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 64; ++x) {
                const int level = x * 4;
                grey->data[0][y * grey->linesize[0] + x] =
                    static_cast<std::uint8_t>(fullRange ? level : 16 + (level * 219 + 127) / 255);
            }
        }
        Tag(*grey, Conf::Primaries::BT709, Conf::Transfer::BT709, Conf::Matrix::Unspecified,
            fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG);
        const FramePtr shown = ForDisplay(WrapFrame(*grey));
        EXPECT_EQ(shown->GetColorSpace(), kSrgb);
        const QImage image = Ostrind::Util::ImageUtils().FrameToImage(shown);
        for (int x = 0; x < 64; x += 9) {
            EXPECT_NEAR(qRed(image.pixel(x, 8)), x * 4, fullRange ? 0 : 1) << "column " << x;
            EXPECT_EQ(qRed(image.pixel(x, 8)), qBlue(image.pixel(x, 8)));
        }
    }
}

// Videos made by FFmpeg's encoders and decoded by libavcodec: the bars come back as they were
// encoded, SD in square pixels, and BT.709 without a copy of the decoder's planes.
struct VideoCase {
    const char* name;
    const char* container;
    const char* codec;
    const char* pixelFormat;
    int width;
    int height;
    int sarNum;
    int sarDen;
    int matrix; // Unspecified: untagged, the bars made in BT.601
    bool fullRange;
    bool retagged;
    int shownWidth; // of the image ImageUtils makes
};

const VideoCase kVideoCases[] = {
    {"PalMpeg2Untagged", "matroska", "mpeg2video", "yuv420p", 720, 576, 16, 15, Conf::Matrix::Unspecified, false, false,
     768},
    {"HdFfv1Bt709TenBit", "matroska", "ffv1", "yuv420p10le", 1280, 720, 1, 1, Conf::Matrix::BT709, false, true, 1280},
    {"MjpegBt601Full", "matroska", "mjpeg", "yuvj420p", 320, 240, 1, 1, Conf::Matrix::BT470BG, true, false, 320},
    {"H264Bt709Full", "matroska", "libx264", "yuv420p", 640, 360, 1, 1, Conf::Matrix::BT709, true, true, 640},
};

class VideoColours : public testing::TestWithParam<VideoCase> {};

TEST_P(VideoColours, BarsAsEncoded)
{
    const VideoCase& c = GetParam();
    if (avcodec_find_encoder_by_name(c.codec) == nullptr) {
        GTEST_SKIP() << "this libavcodec has no " << c.codec << " encoder";
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("video");
    PreviewTest::VideoRecipe recipe;
    recipe.container = c.container;
    recipe.codec = c.codec;
    recipe.pixelFormat = c.pixelFormat;
    recipe.width = c.width;
    recipe.height = c.height;
    recipe.sarNum = c.sarNum;
    recipe.sarDen = c.sarDen;
    recipe.frames = 1;
    recipe.primaries = c.matrix == Conf::Matrix::Unspecified ? Conf::Primaries::Unspecified : Conf::Primaries::BT709;
    recipe.transfer = c.matrix == Conf::Matrix::Unspecified ? Conf::Transfer::Unspecified : Conf::Transfer::BT709;
    recipe.matrix = c.matrix;
    recipe.fullRange = c.fullRange;
    recipe.barsMatrix = Conf::Matrix::SMPTE170M;
    ASSERT_EQ(PreviewTest::WriteTestVideo(path, recipe), "");
    AvTest::Decoder decoder(path);
    FramePtr shown;
    const std::uint8_t* decoded = nullptr;
    {
        const AvFramePtr frame = decoder.Next();
        ASSERT_TRUE(frame);
        decoded = frame->data[0];
        shown = ForDisplay(WrapFrame(*frame));
    }
    EXPECT_EQ(static_cast<const Ostrind::Proc::IDataVideo&>(*shown).GetPlane(0).data == decoded, c.retagged);
    const QImage image = Ostrind::Util::ImageUtils().FrameToImage(shown);
    ASSERT_EQ(image.width(), c.shownWidth);
    for (std::size_t bar = 0; bar < kBars.size(); ++bar) {
        const QColor colour =
            image.pixelColor((2 * static_cast<int>(bar) + 1) * image.width() / 16, image.height() * 3 / 8);
        EXPECT_NEAR(colour.red(), kBars[bar].r, 5) << "bar " << bar;
        EXPECT_NEAR(colour.green(), kBars[bar].g, 5) << "bar " << bar;
        EXPECT_NEAR(colour.blue(), kBars[bar].b, 5) << "bar " << bar;
    }
}

INSTANTIATE_TEST_SUITE_P(Display, VideoColours, testing::ValuesIn(kVideoCases),
                         [](const testing::TestParamInfo<VideoCase>& info) { return std::string(info.param.name); });

// Wide primaries, linear light, a matrix libswscale lacks and layouts zimg cannot read as they are,
// against zscale's conversion of the same frame. SDR curves are taken as sRGB's, as the screen
// shows the code values; the frames are made that way from the BT.709 patches.
struct MappedCase {
    const char* name;
    const char* make; // zscale's target of the frame
    const char* format;
    int primaries;
    int transfer;
    int matrix;
    bool fullRange;
    const char* decode; // zscale's source, the frame's tags as ForDisplay takes them
};

const MappedCase kMappedCases[] = {
    {"Bt2020Yuv420p10le", "p=2020:t=iec61966-2-1:m=2020_ncl:r=limited", "yuv420p10le", Conf::Primaries::BT2020,
     Conf::Transfer::BT2020_10, Conf::Matrix::BT2020NCL, false, "pin=2020:tin=iec61966-2-1:min=2020_ncl:rin=limited"},
    {"DisplayP3Yuv444p", "p=smpte432:t=iec61966-2-1:m=709:r=full", "yuv444p", Conf::Primaries::SMPTE432,
     Conf::Transfer::SRGB, Conf::Matrix::BT709, true, "pin=smpte432:tin=iec61966-2-1:min=709:rin=full"},
    {"Bt2020Nv12", "p=2020:t=iec61966-2-1:m=2020_ncl:r=limited", "nv12", Conf::Primaries::BT2020, Conf::Transfer::BT709,
     Conf::Matrix::BT2020NCL, false, "pin=2020:tin=iec61966-2-1:min=2020_ncl:rin=limited"},
    {"Bt2020Yuyv422ThroughPlanarLayout", "p=2020:t=iec61966-2-1:m=2020_ncl:r=limited", "yuyv422",
     Conf::Primaries::BT2020, Conf::Transfer::BT709, Conf::Matrix::BT2020NCL, false,
     "pin=2020:tin=iec61966-2-1:min=2020_ncl:rin=limited"},
    {"LinearRgb48", "p=709:t=linear:m=gbr:r=full", "rgb48le", Conf::Primaries::BT709, Conf::Transfer::Linear,
     Conf::Matrix::Identity, true, "pin=709:tin=linear:min=gbr:rin=full"},
    {"YcgcoYuv444p", "p=709:t=iec61966-2-1:m=ycgco:r=full", "yuv444p", Conf::Primaries::BT709, Conf::Transfer::SRGB,
     Conf::Matrix::YCgCo, true, "pin=709:tin=iec61966-2-1:min=ycgco:rin=full"},
};

class MappedColours : public testing::TestWithParam<MappedCase> {};

TEST_P(MappedColours, MatchZscale)
{
    const MappedCase& c = GetParam();
    const AvFramePtr rgb = RgbPatches(64, 48);
    const AvFramePtr made =
        AvTest::Filter(*rgb, std::string("format=gbrp,zscale=pin=709:tin=iec61966-2-1:min=gbr:rin=full:") + c.make +
                                 ",format=" + c.format);
    Tag(*made, c.primaries, c.transfer, c.matrix, c.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG);
    const AvFramePtr reference = AvTest::Filter(
        *made, std::string("zscale=") + c.decode + ":p=709:t=iec61966-2-1:m=gbr:r=full,format=gbrp,format=rgb24");

    const FramePtr shown = ForDisplay(WrapFrame(*made));
    EXPECT_EQ(shown->GetColorSpace(), kSrgb);
    ExpectClose(Shown(shown), Patches(*reference), 2);
}

INSTANTIATE_TEST_SUITE_P(Display, MappedColours, testing::ValuesIn(kMappedCases),
                         [](const testing::TestParamInfo<MappedCase>& info) { return std::string(info.param.name); });

// Hue in degrees, saturation and value (HSV) of a colour, as Qt reckons them.
struct Hsv {
    double hue;
    double saturation;
    double value;
};

Hsv HsvOf(const Rgb& colour)
{
    const QColor qt(colour.r, colour.g, colour.b);
    return {qt.hsvHueF() * 360, qt.hsvSaturationF(), qt.valueF()};
}

double HueDistance(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::min(d, 360 - d);
}

// HDR made from the SDR patches by zimg (SDR white at 203 cd/m², BT.2408's reference white, in
// BT.2020 primaries), tagged, shown again: hues and saturation of the source, its grey levels up
// to the knee of the tone curve, and white near SDR white.
struct HdrCase {
    const char* name;
    int transfer;
    AVPixelFormat format;
    int matrix = Conf::Matrix::BT2020NCL;
};

const HdrCase kHdrCases[] = {
    {"PqYuv420p10le", Conf::Transfer::PQ, AV_PIX_FMT_YUV420P10LE},
    {"PqP010le", Conf::Transfer::PQ, AV_PIX_FMT_P010LE},
    {"HlgYuv420p10le", Conf::Transfer::HLG, AV_PIX_FMT_YUV420P10LE},
    {"HlgYuv444p12le", Conf::Transfer::HLG, AV_PIX_FMT_YUV444P12LE},
    // ICtCp, decoded by zimg as it is, with no assumption.
    {"IctcpPqYuv444p12le", Conf::Transfer::PQ, AV_PIX_FMT_YUV444P12LE, Conf::Matrix::ICtCp},
    {"IctcpHlgYuv420p10le", Conf::Transfer::HLG, AV_PIX_FMT_YUV420P10LE, Conf::Matrix::ICtCp},
};

class HdrColours : public testing::TestWithParam<HdrCase> {};

TEST_P(HdrColours, KeepTheSdrSourcesHuesSaturationAndGreys)
{
    const HdrCase& c = GetParam();
    const AvFramePtr sdr = RgbPatches(128, 64);
    const AvFramePtr hdr = MakeHdr(*sdr, c.transfer, c.format, c.matrix);
    DisplayOptions options;
    std::vector<std::string> assumed;
    const Ostrind::Av::AssumptionScope scope([&assumed](const std::string& line) { assumed.push_back(line); });
    // From 1000 cd/m², as without a measured peak: the room above reference white is checked below.
    const FramePtr shown = ForDisplay(WrapFrame(*hdr), options, Ostrind::Av::ToneOptions{false});
    EXPECT_EQ(shown->GetColorSpace(), kSrgb);
    EXPECT_THAT(assumed, testing::IsEmpty());
    const std::vector<Rgb> colours = Shown(shown);
    for (std::size_t patch = 0; patch < kPatches; ++patch) {
        const Hsv source = HsvOf(Expected(patch));
        const Hsv result = HsvOf(colours[patch]);
        if (source.saturation > 0.1) {
            EXPECT_LT(HueDistance(result.hue, source.hue), 3.0) << "patch " << patch;
        }
        EXPECT_NEAR(result.saturation, source.saturation, 0.04) << "patch " << patch;
        if (source.value <= 0.76) {
            // Up to the 75 % bars the curve hardly touches the light.
            EXPECT_NEAR(result.value, source.value, 3.0 / 255) << "patch " << patch;
        }
    }
    // Full-scale SDR white is reference white: near SDR white, with room left above it for the
    // highlights up to the peak.
    EXPECT_GE(colours[kBars.size()].r, 220);
    EXPECT_LE(colours[kBars.size()].r, 240);
}

INSTANTIATE_TEST_SUITE_P(Display, HdrColours, testing::ValuesIn(kHdrCases),
                         [](const testing::TestParamInfo<HdrCase>& info) { return std::string(info.param.name); });

// The peak the curve compresses from, without detection: MaxCLL, else the mastering display's, else 1000 cd/m², the
// caller's above all.
TEST(Display, HdrPeakFromMetadataOrCaller)
{
    const AvFramePtr sdr = RgbPatches(64, 32);
    auto whiteOf = [&](std::optional<double> maxCll, std::optional<double> mastering, std::optional<double> option,
                       bool detect = false) {
        AvFramePtr hdr = MakeHdr(*sdr, Conf::Transfer::PQ, AV_PIX_FMT_YUV420P10LE);
        if (maxCll) {
            AVContentLightMetadata* light = av_content_light_metadata_create_side_data(hdr.get());
            light->MaxCLL = static_cast<unsigned>(*maxCll);
            light->MaxFALL = 100;
        }
        if (mastering) {
            AVMasteringDisplayMetadata* display = av_mastering_display_metadata_create_side_data(hdr.get());
            display->has_luminance = 1;
            display->max_luminance = av_make_q(static_cast<int>(*mastering), 1);
            display->min_luminance = av_make_q(1, 10000);
        }
        DisplayOptions options;
        options.hdrPeak = option;
        return Shown(ForDisplay(WrapFrame(*hdr), options, Ostrind::Av::ToneOptions{detect}))[kBars.size()].r;
    };
    const int byDefault = whiteOf(std::nullopt, std::nullopt, std::nullopt);
    // Content that reaches only reference white needs no compression.
    EXPECT_GE(whiteOf(203, std::nullopt, std::nullopt), 254);
    EXPECT_GE(whiteOf(std::nullopt, 203, std::nullopt), 254);
    EXPECT_EQ(whiteOf(std::nullopt, 1000, std::nullopt), byDefault);
    // MaxCLL before the mastering display, the caller before both.
    EXPECT_GE(whiteOf(203, 4000, std::nullopt), 254);
    EXPECT_LT(whiteOf(std::nullopt, 4000, std::nullopt), byDefault);
    EXPECT_EQ(whiteOf(4000, 4000, 1000), byDefault);
    EXPECT_GE(whiteOf(std::nullopt, std::nullopt, 203), 254);
    // The 10,000 cd/m² encoders write when they know nothing is no peak to compress from: with
    // detection these patches, which reach reference white, are measured and shown all but uncompressed;
    // plausible metadata is kept as it is.
    EXPECT_GE(whiteOf(std::nullopt, std::nullopt, std::nullopt, true), 250);
    EXPECT_GE(whiteOf(10000, 10000, std::nullopt, true), 250);
    EXPECT_EQ(whiteOf(4000, std::nullopt, std::nullopt, true), whiteOf(4000, std::nullopt, std::nullopt));
}

// Alpha survives the road through zimg: BT.2020 primaries on yuva420p give bgra.
TEST(Display, AlphaSurvivesMappedPrimaries)
{
    const AvFramePtr rgb = RgbPatches(64, 32);
    AvFramePtr yuva = AvTest::Swscale(*rgb, AV_PIX_FMT_YUVA420P, Conf::Matrix::BT709, true, false);
    for (int y = 0; y < yuva->height; ++y) {
        std::memset(yuva->data[3] + y * yuva->linesize[3], 128, static_cast<std::size_t>(yuva->width));
    }
    Tag(*yuva, Conf::Primaries::BT2020, Conf::Transfer::BT709, Conf::Matrix::BT709, AVCOL_RANGE_MPEG);
    const FramePtr shown = ForDisplay(WrapFrame(*yuva));
    EXPECT_EQ(shown->GetPixelFormat(), Ostrind::PIX_FMT_BGRA);
    const QImage image = Ostrind::Util::ImageUtils().FrameToImage(shown);
    EXPECT_EQ(qAlpha(image.pixel(5, 5)), 128);
}

// Deep alpha through zimg narrowed to its high 8 bits: 8-bit alpha written deeper (255 as 1020
// of 1023) comes back as it was, not as 254.
TEST(Display, DeepAlphaThroughZimgKeepsItsHighBits)
{
    const AvFramePtr rgb = RgbPatches(64, 32);
    for (const AVPixelFormat format : {AV_PIX_FMT_YUVA420P10LE, AV_PIX_FMT_YUVA444P12LE, AV_PIX_FMT_YUVA422P16LE}) {
        const int depth = av_pix_fmt_desc_get(format)->comp[3].depth;
        for (const int level : {255, 128, 1}) {
            AvFramePtr yuva = AvTest::Swscale(*rgb, format, Conf::Matrix::BT709, false, false);
            for (int y = 0; y < yuva->height; ++y) {
                auto* row = reinterpret_cast<std::uint16_t*>(yuva->data[3] + y * yuva->linesize[3]);
                std::fill_n(row, yuva->width, static_cast<std::uint16_t>(level << (depth - 8)));
            }
            Tag(*yuva, Conf::Primaries::BT2020, Conf::Transfer::BT709, Conf::Matrix::BT709, AVCOL_RANGE_MPEG);
            const QImage image = Ostrind::Util::ImageUtils().FrameToImage(ForDisplay(WrapFrame(*yuva)));
            EXPECT_EQ(qAlpha(image.pixel(5, 5)), level) << av_get_pix_fmt_name(format);
        }
    }
}

// Subsampled frames of odd width or height (zimg takes whole chroma samples only) show as their
// even neighbours do, in their own size.
TEST(Display, OddSizesShowAsTheEvenOnes)
{
    const AvFramePtr sdr = RgbPatches(128, 64);
    const AvFramePtr even = MakeHdr(*sdr, Conf::Transfer::PQ, AV_PIX_FMT_YUV420P10LE);
    const std::vector<Rgb> expected = Shown(ForDisplay(WrapFrame(*even)));
    AvFramePtr odd(av_frame_clone(even.get()));
    odd->width = 127;
    odd->height = 63;
    const FramePtr shown = ForDisplay(WrapFrame(*odd));
    EXPECT_EQ(shown->GetFrameInfo(), Conf::FrameInfo(127, 63, 1, 1));
    ExpectClose(Shown(shown), expected, 1);
}

// Every band of rows gives what one band over the whole frame gives, chroma interpolated across the
// bands' edges included; and the same frame always gives the same pixels.
TEST(Display, BandsMatchOneBandAndRepeat)
{
    AvFramePtr sdr = AvTest::NewAvFrame(AV_PIX_FMT_RGB24, 96, 720);
    for (int y = 0; y < sdr->height; ++y) {
        for (int x = 0; x < sdr->width; ++x) {
            std::uint8_t* pixel = sdr->data[0] + y * sdr->linesize[0] + 3 * x;
            pixel[0] = static_cast<std::uint8_t>(y * 37);
            pixel[1] = static_cast<std::uint8_t>(y * 91 + x);
            pixel[2] = static_cast<std::uint8_t>(x * 5);
        }
    }
    const AvFramePtr hdr = MakeHdr(*sdr, Conf::Transfer::PQ, AV_PIX_FMT_YUV420P10LE);
    auto bytes = [&] {
        const FramePtr shown = ForDisplay(WrapFrame(*hdr));
        const Ostrind::Proc::Details::PlaneTemplate<1> plane =
            static_cast<const Ostrind::Proc::IDataVideo&>(*shown).GetPlane(0);
        std::vector<std::uint8_t> all;
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            const std::uint8_t* line = plane.data + static_cast<std::int64_t>(row) * plane.stride;
            all.insert(all.end(), line, line + plane.rowBytes);
        }
        return all;
    };
    Ostrind::Core::CoreManager& core = Ostrind::Core::CoreManager::Instance();
    const unsigned workers = core.GetWorkerThreads();
    core.SetWorkerThreads(8);
    const std::vector<std::uint8_t> banded = bytes();
    EXPECT_EQ(bytes(), banded);
    core.SetWorkerThreads(0);
    const std::vector<std::uint8_t> whole = bytes();
    core.SetWorkerThreads(workers);
    EXPECT_TRUE(banded == whole);
}

// Callers on several threads at once, each frame in bands of its own, sharing zimg's graphs:
// each gets what one caller alone gets.
TEST(ConcurrencyForDisplay, CallersOnManyThreads)
{
    const AvFramePtr sdr = RgbPatches(256, 256);
    const AvFramePtr hdr = MakeHdr(*sdr, Conf::Transfer::PQ, AV_PIX_FMT_YUV420P10LE);
    const std::vector<Rgb> alone = Shown(ForDisplay(WrapFrame(*hdr)));
    std::vector<std::vector<Rgb>> results(4);
    {
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < results.size(); ++t) {
            threads.emplace_back([&, t] {
                for (int repeat = 0; repeat < 3; ++repeat) {
                    results[t] = Shown(ForDisplay(WrapFrame(*hdr)));
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    for (const std::vector<Rgb>& result : results) {
        ExpectClose(result, alone, 0);
    }
}

// What ForDisplay cannot take, refused by type with the value named: no frame, a peak that is no
// positive number.
TEST(Display, RefusesWhatItCannotTake)
{
    EXPECT_THROW(ForDisplay(nullptr), std::invalid_argument);
    const AvFramePtr rgb = RgbPatches(32, 16);
    for (const double peak : {-5.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        const AvFramePtr yuv = AvTest::Swscale(*rgb, AV_PIX_FMT_YUV420P, Conf::Matrix::BT709, true, false);
        Tag(*yuv, Conf::Primaries::BT709, Conf::Transfer::PQ, Conf::Matrix::BT2020NCL, AVCOL_RANGE_MPEG);
        DisplayOptions options;
        options.hdrPeak = peak;
        try {
            ForDisplay(WrapFrame(*yuv), options);
            ADD_FAILURE() << "no exception for peak " << peak;
        } catch (const std::invalid_argument& error) {
            EXPECT_THAT(error.what(), testing::HasSubstr("HDR peak"));
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
        }
    }
}

// The lines a call of ForDisplay told its sink.
std::vector<std::string> AssumedFor(const FramePtr& frame, DisplayOptions options = {})
{
    std::vector<std::string> lines;
    const Ostrind::Av::AssumptionScope scope([&lines](const std::string& line) { lines.push_back(line); });
    ForDisplay(frame, options);
    return lines;
}

bool IsReserved(int code, std::initializer_list<int> defined)
{
    return std::find(defined.begin(), defined.end(), code) == defined.end();
}

// Every H.273 triple, the defined codes and reserved ones on each side, on a YUV frame: each is
// shown, and the sink is told once for each thing that had to be assumed, naming its code, and
// never where the tags are shown as they say.
TEST(Display, EveryTagTripleIsShownAndEachAssumptionTold)
{
    const AvFramePtr rgb = RgbPatches(16, 8);
    const AvFramePtr yuv = AvTest::Swscale(*rgb, AV_PIX_FMT_YUV420P10LE, Conf::Matrix::BT709, false, false);
    std::vector<int> primariesCodes;
    std::vector<int> transferCodes;
    std::vector<int> matrixCodes;
    for (int code = 0; code <= 23; ++code) {
        if (code <= 13 || code >= 22) {
            primariesCodes.push_back(code);
        }
        if (code <= 19) {
            transferCodes.push_back(code);
        }
        if (code <= 16) {
            matrixCodes.push_back(code);
        }
    }
    primariesCodes.push_back(255);
    transferCodes.push_back(255);
    matrixCodes.push_back(255);
    int triples = 0;
    int told = 0;
    for (const int primaries : primariesCodes) {
        for (const int transfer : transferCodes) {
            for (const int matrix : matrixCodes) {
                ++triples;
                const std::string label = "primaries " + std::to_string(primaries) + ", transfer " +
                                          std::to_string(transfer) + ", matrix " + std::to_string(matrix);
                const bool ictcp = matrix == Conf::Matrix::ICtCp;
                const bool cl = matrix == Conf::Matrix::BT2020CL || matrix == Conf::Matrix::ChromaDerivedCL;
                const bool reservedTransfer =
                    IsReserved(transfer, {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
                const bool hdrOrDecoded = !IsReserved(transfer, {8, 9, 10, 16, 17, 18});
                // What the table expects told, by the code each line names.
                std::vector<std::string> expected;
                if (ictcp) {
                    if (IsReserved(primaries, {Conf::Primaries::BT2020, Conf::Primaries::Unspecified})) {
                        expected.push_back("primaries " + std::to_string(primaries));
                    }
                    if (IsReserved(transfer, {Conf::Transfer::PQ, Conf::Transfer::HLG})) {
                        expected.push_back("transfer " + std::to_string(transfer));
                    }
                } else {
                    if (reservedTransfer) {
                        expected.push_back("transfer " + std::to_string(transfer));
                    }
                    if (IsReserved(primaries, {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 22})) {
                        expected.push_back("primaries " + std::to_string(primaries));
                    }
                }
                if (!ictcp && transfer == Conf::Transfer::HLG && primaries == Conf::Primaries::SMPTE428) {
                    expected.push_back("primaries \\(10");
                }
                if (IsReserved(matrix, {1, 2, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14})) {
                    expected.push_back("matrix " + std::to_string(matrix));
                }
                const bool derived =
                    matrix == Conf::Matrix::ChromaDerivedNCL || matrix == Conf::Matrix::ChromaDerivedCL;
                if (derived && primaries == Conf::Primaries::SMPTE428 && transfer != Conf::Transfer::HLG) {
                    expected.push_back("matrix " + std::to_string(matrix));
                } else if (cl && !reservedTransfer && (hdrOrDecoded || IsReserved(transfer, {1, 2, 6, 14, 15}))) {
                    expected.push_back("transfer " + std::to_string(transfer));
                }
                AvFramePtr tagged(av_frame_clone(yuv.get()));
                Tag(*tagged, primaries, transfer, matrix, AVCOL_RANGE_MPEG);
                std::vector<std::string> lines;
                FramePtr shown;
                try {
                    lines = AssumedFor(WrapFrame(*tagged));
                    shown = ForDisplay(WrapFrame(*tagged));
                } catch (const std::exception& error) {
                    ADD_FAILURE() << label << ": " << error.what();
                    continue;
                }
                EXPECT_EQ(shown->GetColorSpace(), kSrgb) << label;
                EXPECT_EQ(lines.size(), expected.size()) << label << ": " << testing::PrintToString(lines);
                // Each expected code named by a line of its own.
                std::vector<bool> used(lines.size(), false);
                for (const std::string& code : expected) {
                    const std::regex named(code + "([^0-9]|$)");
                    bool found = false;
                    for (std::size_t i = 0; i < lines.size() && !found; ++i) {
                        if (!used[i] && std::regex_search(lines[i], named)) {
                            used[i] = found = true;
                        }
                    }
                    EXPECT_TRUE(found) << label << ": no line names " << code << " in "
                                       << testing::PrintToString(lines);
                }
                for (const std::string& line : lines) {
                    EXPECT_EQ(line.find('\n'), std::string::npos) << label;
                    EXPECT_THAT(line, testing::Not(testing::HasSubstr("together"))) << label;
                }
                told += lines.empty() ? 0 : 1;
            }
        }
    }
    EXPECT_GT(told, 0);
    EXPECT_LT(told, triples);
}

// What is shown in place of what cannot be: the picture the assumed tag gives, and the line.
TEST(Display, AssumedTagsShowWhatTheyAssume)
{
    const AvFramePtr rgb = RgbPatches(64, 32);
    const AvFramePtr bt709 = AvTest::Swscale(*rgb, AV_PIX_FMT_YUV420P, Conf::Matrix::SMPTE170M, false, false);
    Tag(*bt709, Conf::Primaries::BT709, Conf::Transfer::BT709, Conf::Matrix::SMPTE170M, AVCOL_RANGE_MPEG);
    const std::vector<Rgb> reference = Shown(ForDisplay(WrapFrame(*bt709)));
    struct Case {
        int primaries;
        int transfer;
        int matrix;
        const char* line;
    };
    const Case cases[] = {
        {Conf::Primaries::BT709, Conf::Transfer::BT709, Conf::Matrix::Identity,
         "matrix 0 (RGB) on a YUV frame: shown as BT.601 (the size's default)"},
        {Conf::Primaries::BT709, Conf::Transfer::BT709, Conf::Matrix::SMPTE2085,
         "matrix 11 (SMPTE ST 2085 Y'D'zD'x) is no matrix the tool decodes: shown as BT.601 (the size's default)"},
        {Conf::Primaries::BT709, Conf::Transfer::BT709, 3,
         "matrix 3 is a reserved code: shown as BT.601 (the size's default)"},
        {Conf::Primaries::BT709, 19, Conf::Matrix::SMPTE170M, "transfer 19 is a reserved code: read as BT.709"},
        {0, Conf::Transfer::BT709, Conf::Matrix::SMPTE170M,
         "colour primaries 0 are a reserved code: shown as BT.709's"},
    };
    for (const Case& c : cases) {
        AvFramePtr tagged(av_frame_clone(bt709.get()));
        Tag(*tagged, c.primaries, c.transfer, c.matrix, AVCOL_RANGE_MPEG);
        std::vector<std::string> lines;
        DisplayOptions options;
        const Ostrind::Av::AssumptionScope scope([&lines](const std::string& line) { lines.push_back(line); });
        ExpectClose(Shown(ForDisplay(WrapFrame(*tagged), options)), reference, 1);
        EXPECT_THAT(lines, testing::ElementsAre(c.line));
    }
}

// SMPTE ST 428 (transfer 17, which zimg does not know) in CIE XYZ (primaries 10), as a digital
// cinema package codes it: shown exactly, with nothing assumed. The frame is the SDR patches in
// linear light mapped into XYZ by zimg, coded with ST 428-1's curve, in gbrp12.
TEST(Display, DigitalCinemaXyzIsShownExactly)
{
    constexpr int kWidth = 64;
    constexpr int kHeight = 32;
    const AvFramePtr sdr = RgbPatches(kWidth, kHeight);
    // The patches as float R, G, B rows, then through zimg to linear XYZ.
    // zimg reads and writes its planes 32-byte aligned.
    const std::unique_ptr<float, void (*)(void*)> memory(
        static_cast<float*>(std::aligned_alloc(64, 6 * kWidth * kHeight * sizeof(float))), std::free);
    float* const planes = memory.get();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const std::uint8_t* pixel = sdr->data[0] + y * sdr->linesize[0] + 3 * x;
            for (int c = 0; c < 3; ++c) {
                planes[static_cast<std::size_t>((c * kHeight + y) * kWidth + x)] = pixel[c] / 255.0f;
            }
        }
    }
    zimg_image_format from;
    zimg_image_format_default(&from, ZIMG_API_VERSION);
    from.width = kWidth;
    from.height = kHeight;
    from.pixel_type = ZIMG_PIXEL_FLOAT;
    from.color_family = ZIMG_COLOR_RGB;
    from.matrix_coefficients = ZIMG_MATRIX_RGB;
    from.transfer_characteristics = ZIMG_TRANSFER_IEC_61966_2_1;
    from.color_primaries = ZIMG_PRIMARIES_BT709;
    from.pixel_range = ZIMG_RANGE_FULL;
    zimg_image_format to = from;
    to.transfer_characteristics = ZIMG_TRANSFER_LINEAR;
    to.color_primaries = ZIMG_PRIMARIES_ST428;
    std::unique_ptr<zimg_filter_graph, void (*)(zimg_filter_graph*)> graph(zimg_filter_graph_build(&from, &to, nullptr),
                                                                           zimg_filter_graph_free);
    ASSERT_TRUE(graph);
    zimg_image_buffer_const source{};
    source.version = ZIMG_API_VERSION;
    zimg_image_buffer target{};
    target.version = ZIMG_API_VERSION;
    const std::ptrdiff_t stride = kWidth * sizeof(float);
    for (int c = 0; c < 3; ++c) {
        source.plane[c] = {planes + c * kWidth * kHeight, stride, ZIMG_BUFFER_MAX};
        target.plane[c] = {planes + (3 + c) * kWidth * kHeight, stride, ZIMG_BUFFER_MAX};
    }
    std::size_t tmpSize = 0;
    ASSERT_EQ(zimg_filter_graph_get_tmp_size(graph.get(), &tmpSize), ZIMG_ERROR_SUCCESS);
    const std::unique_ptr<void, void (*)(void*)> aligned(std::aligned_alloc(64, (tmpSize + 64) / 64 * 64), std::free);
    ASSERT_EQ(
        zimg_filter_graph_process(graph.get(), &source, &target, aligned.get(), nullptr, nullptr, nullptr, nullptr),
        ZIMG_ERROR_SUCCESS);
    // X, Y, Z in gbrp12's R, G, B planes (G, B, R in memory).
    AvFramePtr xyz = AvTest::NewAvFrame(AV_PIX_FMT_GBRP12LE, kWidth, kHeight);
    const int planeOf[3] = {2, 0, 1};
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<std::uint16_t*>(xyz->data[planeOf[c]] + y * xyz->linesize[planeOf[c]]);
            for (int x = 0; x < kWidth; ++x) {
                const double linear = planes[static_cast<std::size_t>(((3 + c) * kHeight + y) * kWidth + x)];
                const double coded = std::pow(std::clamp(48.0 * linear / 52.37, 0.0, 1.0), 1 / 2.6);
                row[x] = static_cast<std::uint16_t>(std::lround(coded * 4095));
            }
        }
    }
    Tag(*xyz, Conf::Primaries::SMPTE428, Conf::Transfer::SMPTE428, Conf::Matrix::Identity, AVCOL_RANGE_JPEG);
    std::vector<std::string> lines;
    DisplayOptions options;
    const Ostrind::Av::AssumptionScope scope([&lines](const std::string& line) { lines.push_back(line); });
    std::vector<Rgb> expected;
    for (std::size_t patch = 0; patch < kPatches; ++patch) {
        expected.push_back(Expected(patch));
    }
    ExpectClose(Shown(ForDisplay(WrapFrame(*xyz), options)), expected, 2);
    EXPECT_THAT(lines, testing::IsEmpty());
}

} // namespace
