// SPDX-License-Identifier: MIT
// Dolby Vision through its RPU, HDR10+'s scene peak and the measured peak of HDR without
// metadata, on clips the tests make: each shown picture is held against the light the clip was
// made from (coded as HDR10 and shown the same way), against pixels computed by hand and, where
// Mesa's CPU Vulkan driver is installed, against libplacebo's picture.

#include "DolbyVisionClip.h"
#include "HdrFromSdr.h"

#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Av/Picture.h>
#include <Ostrind/Av/Still.h>
#include <Ostrind/Av/VideoReader.h>
#include <Ostrind/Framework.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/dovi_meta.h>
#include <libavutil/mastering_display_metadata.h>
}

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace Conf = Ostrind::Conf;
using AvTest::AvFramePtr;
using AvTest::DoviScene;
using AvTest::LightPicture;
using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;
using Ostrind::Av::DisplayOptions;
using Ostrind::Av::ForDisplay;
using Ostrind::Av::ToneOptions;
using Ostrind::Av::WrapFrame;

constexpr int kWidth = 128;
constexpr int kHeight = 64;

// A shown picture's pixels as packed RGB24 rows.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

Picture PictureOf(const FramePtr& shown)
{
    const FramePtr rgb = Ostrind::Proc::Convert(shown, {Ostrind::PIX_FMT_RGB24});
    const Conf::FrameInfo& info = rgb->GetFrameInfo();
    Picture picture{static_cast<int>(info.width), static_cast<int>(info.height), {}};
    const auto plane = static_cast<const Ostrind::Proc::IDataVideo&>(*rgb).GetPlane(0);
    for (std::uint64_t y = 0; y < plane.rows; ++y) {
        const std::uint8_t* row = plane.data + static_cast<std::ptrdiff_t>(y) * plane.stride;
        picture.rgb.insert(picture.rgb.end(), row, row + 3 * info.width);
    }
    return picture;
}

// PSNR over the patches (PatchLight's eight columns and two rows), the two pixels on each side of
// their edges left out: there the chroma of a 4:2:0 frame is interpolated across a sharp edge
// between saturated colours, in IPT for Dolby Vision and in YCbCr for HDR10, and each scaler
// (zimg's, libplacebo's) places it in its own way.
double Psnr(const Picture& a, const Picture& b)
{
    EXPECT_EQ(a.rgb.size(), b.rgb.size());
    if (a.rgb.size() != b.rgb.size()) {
        return 0;
    }
    const int column = a.width / 8;
    const auto nearEdge = [](int at, int period) { return at % period < 2 || at % period >= period - 2; };
    double squares = 0;
    std::size_t count = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (nearEdge(x, column) || nearEdge(y, a.height / 2)) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = 3 * (static_cast<std::size_t>(y) * a.width + x) + c;
                const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
                squares += d * d;
                ++count;
            }
        }
    }
    const double mse = squares / static_cast<double>(std::max<std::size_t>(count, 1));
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

double HueOf(double r, double g, double b)
{
    const double largest = std::max({r, g, b});
    const double chroma = largest - std::min({r, g, b});
    if (chroma <= 0) {
        return 0;
    }
    double hue = largest == r   ? std::fmod((g - b) / chroma + 6, 6.0)
                 : largest == g ? (b - r) / chroma + 2
                                : (r - g) / chroma + 4;
    return 60 * hue;
}

// The largest difference in hue between two pictures over the saturated bars' centres.
double WorstHue(const Picture& a, const Picture& b)
{
    double worst = 0;
    for (int patch = 0; patch < 8; ++patch) {
        const int x = (2 * patch + 1) * a.width / 16;
        const int y = a.height / 4;
        const std::size_t at = 3 * (static_cast<std::size_t>(y) * a.width + x);
        const std::uint8_t* p = &a.rgb[at];
        const std::uint8_t* q = &b.rgb[at];
        const int spread = std::max({q[0], q[1], q[2]}) - std::min({q[0], q[1], q[2]});
        if (spread < 30) {
            continue; // grey: no hue to speak of
        }
        const double d = std::abs(HueOf(p[0], p[1], p[2]) - HueOf(q[0], q[1], q[2]));
        worst = std::max(worst, std::min(d, 360 - d));
    }
    return worst;
}

// The HDR10 coding of the light, shown from `peak`: what a Dolby Vision picture of it should be.
Picture Hdr10Shown(const LightPicture& light, double peak)
{
    DisplayOptions options;
    options.hdrPeak = peak;
    return PictureOf(ForDisplay(WrapFrame(*AvTest::CodedInPq(light)), options));
}

std::vector<AvFramePtr> FramesOf(AvFramePtr first, AvFramePtr second = nullptr)
{
    std::vector<AvFramePtr> frames;
    frames.push_back(std::move(first));
    if (second) {
        frames.push_back(std::move(second));
    }
    return frames;
}

std::vector<AvFramePtr> DecodeAll(const QString& path)
{
    AvTest::Decoder decoder(path);
    std::vector<AvFramePtr> frames;
    while (AvFramePtr frame = decoder.Next()) {
        frames.push_back(std::move(frame));
    }
    return frames;
}

// libplacebo's picture of a clip's frames (apply_dolbyvision, BT.2390 on the largest component,
// no peak detection), through FFmpeg's filter on Mesa's CPU Vulkan driver; empty where that
// cannot run here.
std::vector<Picture> LibplaceboPictures(const QString& clip, int frames)
{
    const QString icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (std::string(MEDIAUTIL_FFMPEG).empty() || !QFile::exists(icd)) {
        return {};
    }
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VK_ICD_FILENAMES", icd);
    run.setProcessEnvironment(environment);
    run.start(MEDIAUTIL_FFMPEG,
              {"-hide_banner", "-loglevel", "error", "-init_hw_device", "vulkan=vk:0", "-filter_hw_device", "vk", "-i",
               clip, "-vf",
               "hwupload,libplacebo=upscaler=bilinear:downscaler=bilinear:apply_dolbyvision=1:peak_detect=0:"
               "tonemapping=bt.2390:tonemapping_mode=max:"
               "gamut_mode=clip:colorspace=bt709:color_primaries=bt709:color_trc=iec61966-2-1:range=pc:"
               "format=rgba:dithering=none,hwdownload,format=rgba",
               "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!run.waitForFinished(180000) || run.exitCode() != 0) {
        return {};
    }
    const QByteArray bytes = run.readAllStandardOutput();
    const int size = 3 * kWidth * kHeight;
    if (bytes.size() != size * frames) {
        return {};
    }
    std::vector<Picture> pictures;
    for (int i = 0; i < frames; ++i) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData()) + i * size;
        pictures.push_back({kWidth, kHeight, std::vector<std::uint8_t>(data, data + size)});
    }
    return pictures;
}

class DolbyVision : public ::testing::Test {
protected:
    QString PathOf(const char* name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

// Profile 5 as its RPU says, scene by scene: polynomial curves (orders 1 and 2, two pieces) at a
// 1000 cd/m² peak, MMR chroma (orders 1 to 3) with another matrix at 4000, and a frame whose RPU
// refers to the one before it; with no Dolby Vision record in the container, so that the frames'
// own RPUs decide. Each within 3 degrees of hue and 35 dB of the same light coded as HDR10, and
// within 3 degrees of hue of libplacebo's picture (whose BT.2390 differs from the layer's above
// the knee, as for HDR10: the PSNR is printed, not judged, here).
TEST_F(DolbyVision, Profile5ShownAsTheLightItWasMadeFrom)
{
    DoviScene previous = AvTest::MmrScene(4000);
    previous.usePrevious = true;
    const std::vector<DoviScene> scenes = {AvTest::PolynomialScene(1000), AvTest::MmrScene(4000), previous};
    const std::vector<double> peaks = {1000, 4000, 4000};
    std::vector<AvFramePtr> coded;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        // A frame that refers to the RPU before it is coded by that RPU.
        coded.push_back(AvTest::CodedForRpu(AvTest::PatchLight(kWidth, kHeight, peaks[i]),
                                            scenes[i].usePrevious ? scenes[i - 1] : scenes[i]));
    }
    const QString clip = PathOf("dv5.mkv");
    ASSERT_EQ(AvTest::WriteDolbyVisionVideo(clip, coded, scenes), "");
    const std::vector<AvFramePtr> decoded = DecodeAll(clip);
    ASSERT_EQ(decoded.size(), scenes.size());
    const std::vector<Picture> judge = LibplaceboPictures(clip, static_cast<int>(scenes.size()));
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        std::vector<std::string> told;
        const Ostrind::Av::AssumptionScope scope([&told](const std::string& line) { told.push_back(line); });
        const Picture shown = PictureOf(ForDisplay(WrapFrame(*decoded[i])));
        const Picture expected = Hdr10Shown(AvTest::PatchLight(kWidth, kHeight, peaks[i]), peaks[i]);
        const double psnr = Psnr(shown, expected);
        const double hue = WorstHue(shown, expected);
        std::printf("DV5 frame %zu (peak %.0f): %.1f dB, %.2f degrees of hue from the source", i, peaks[i], psnr, hue);
        EXPECT_GE(psnr, 35.0) << "frame " << i;
        EXPECT_LE(hue, 3.0) << "frame " << i;
        EXPECT_THAT(told, testing::IsEmpty());
        if (!judge.empty()) {
            std::printf("; %.1f dB, %.2f degrees from libplacebo", Psnr(shown, judge[i]), WorstHue(shown, judge[i]));
            EXPECT_LE(WorstHue(shown, judge[i]), 3.0) << "frame " << i;
        }
        std::printf("\n");
    }
}

// Against libplacebo where no tone curve differs: content that peaks at reference white is shown
// as its light by both, so the RPU's maths alone are compared (polynomial and MMR scenes).
TEST_F(DolbyVision, Profile5AsLibplaceboShowsIt)
{
    const std::vector<DoviScene> scenes = {AvTest::PolynomialScene(203), AvTest::MmrScene(203)};
    const LightPicture light = AvTest::PatchLight(kWidth, kHeight, 203);
    const QString clip = PathOf("dv5-judge.mkv");
    ASSERT_EQ(AvTest::WriteDolbyVisionVideo(
                  clip, FramesOf(AvTest::CodedForRpu(light, scenes[0]), AvTest::CodedForRpu(light, scenes[1])), scenes),
              "");
    const std::vector<Picture> judge = LibplaceboPictures(clip, static_cast<int>(scenes.size()));
    if (judge.empty()) {
        GTEST_SKIP() << "libplacebo on Mesa's CPU Vulkan driver (mesa-vulkan-drivers) cannot run here";
    }
    const std::vector<AvFramePtr> decoded = DecodeAll(clip);
    ASSERT_EQ(decoded.size(), scenes.size());
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const Picture shown = PictureOf(ForDisplay(WrapFrame(*decoded[i])));
        const double psnr = Psnr(shown, judge[i]);
        const double hue = WorstHue(shown, judge[i]);
        std::printf("DV5 scene %zu at 203 cd/m²: %.1f dB, %.2f degrees of hue from libplacebo\n", i, psnr, hue);
        EXPECT_GE(psnr, 35.0) << "scene " << i;
        EXPECT_LE(hue, 3.0) << "scene " << i;
    }
}

// The RPU's maths by hand for the bars: at a peak of reference white the tone curve is the
// identity, so each bar is its light (BT.2020 into BT.709, sRGB's curve) within a few levels.
TEST_F(DolbyVision, Profile5BarsAreTheirLightByHand)
{
    const LightPicture light = AvTest::PatchLight(kWidth, kHeight, 203);
    const DoviScene scene = AvTest::MmrScene(203);
    const QString clip = PathOf("bars.mkv");
    ASSERT_EQ(AvTest::WriteDolbyVisionVideo(clip, FramesOf(AvTest::CodedForRpu(light, scene)), {scene}), "");
    const std::vector<AvFramePtr> decoded = DecodeAll(clip);
    ASSERT_EQ(decoded.size(), 1u);
    const Picture shown = PictureOf(ForDisplay(WrapFrame(*decoded[0])));
    constexpr double k2020To709[9] = {1.6605, -0.5876, -0.0728, -0.1246, 1.1329, -0.0083, -0.0182, -0.1006, 1.1187};
    for (int patch = 0; patch < 8; ++patch) {
        const int x = (2 * patch + 1) * kWidth / 16;
        const int y = kHeight / 4;
        const auto& rgb = light.rgb[static_cast<std::size_t>(y) * kWidth + x];
        for (int c = 0; c < 3; ++c) {
            const double linear = std::clamp(
                (k2020To709[3 * c] * rgb[0] + k2020To709[3 * c + 1] * rgb[1] + k2020To709[3 * c + 2] * rgb[2]) / 203,
                0.0, 1.0);
            const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
            EXPECT_NEAR(shown.rgb[3 * (static_cast<std::size_t>(y) * kWidth + x) + c], encoded * 255, 3.0)
                << "bar " << patch << " component " << c;
        }
    }
}

// Profile 8.1: an RPU whose curves reshape the base layer is applied (the base layer alone would
// be too dark); one whose curves are the identity leaves the base layer shown byte for byte as
// without it, and so does 8.4's (an HLG base layer). Profile 7's RPU needs its enhancement layer:
// the base layer, and one line said.
TEST_F(DolbyVision, Profile8ByItsRpuWhereItChangesThePicture)
{
    const LightPicture light = AvTest::PatchLight(kWidth, kHeight, 1000);
    const DoviScene reshaped = AvTest::ReshapedProfile8Scene(1000);
    const DoviScene identity = AvTest::IdentityProfile8Scene(1000);
    const QString clip = PathOf("dv8.mkv");
    ASSERT_EQ(AvTest::WriteDolbyVisionVideo(
                  clip, FramesOf(AvTest::CodedForRpu(light, reshaped), AvTest::CodedForRpu(light, identity)),
                  {reshaped, identity}, 8, 1),
              "");
    const std::vector<AvFramePtr> decoded = DecodeAll(clip);
    ASSERT_EQ(decoded.size(), 2u);
    const Picture expected = Hdr10Shown(light, 1000);
    const Picture applied = PictureOf(ForDisplay(WrapFrame(*decoded[0])));
    std::printf("DV8.1 reshaped: %.1f dB from the source\n", Psnr(applied, expected));
    EXPECT_GE(Psnr(applied, expected), 35.0);
    EXPECT_LE(WorstHue(applied, expected), 3.0);

    const auto withoutRpu = [](const AVFrame& frame) {
        AvFramePtr copy(av_frame_clone(&frame));
        av_frame_remove_side_data(copy.get(), AV_FRAME_DATA_DOVI_METADATA);
        return copy;
    };
    const auto sameBytes = [&](const AVFrame& frame, int transfer) {
        AvFramePtr with(av_frame_clone(&frame));
        AvFramePtr without = withoutRpu(frame);
        with->color_trc = without->color_trc = static_cast<AVColorTransferCharacteristic>(transfer);
        DisplayOptions options;
        options.hdrPeak = 1000;
        return PictureOf(ForDisplay(WrapFrame(*with), options)).rgb ==
               PictureOf(ForDisplay(WrapFrame(*without), options)).rgb;
    };
    ASSERT_NE(av_frame_get_side_data(decoded[1].get(), AV_FRAME_DATA_DOVI_METADATA), nullptr);
    EXPECT_TRUE(sameBytes(*decoded[1], Conf::Transfer::PQ));
    EXPECT_TRUE(sameBytes(*decoded[1], Conf::Transfer::HLG));
    EXPECT_FALSE(sameBytes(*decoded[0], Conf::Transfer::PQ));

    // The same RPU as profile 7's header says it (an enhancement layer, 12 bits).
    AvFramePtr seven(av_frame_clone(decoded[0].get()));
    AVFrameSideData* data = av_frame_get_side_data(seven.get(), AV_FRAME_DATA_DOVI_METADATA);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(av_buffer_make_writable(&data->buf), 0);
    data->data = data->buf->data;
    AVDOVIRpuDataHeader* header = av_dovi_get_header(reinterpret_cast<AVDOVIMetadata*>(data->data));
    header->el_spatial_resampling_filter_flag = 1;
    header->disable_residual_flag = 0;
    header->vdr_bit_depth = 12;
    std::vector<std::string> told;
    {
        const Ostrind::Av::AssumptionScope scope([&told](const std::string& line) { told.push_back(line); });
        EXPECT_EQ(PictureOf(ForDisplay(WrapFrame(*seven))).rgb,
                  PictureOf(ForDisplay(WrapFrame(*withoutRpu(*seven)))).rgb);
    }
    EXPECT_THAT(told, testing::ElementsAre(testing::HasSubstr("Dolby Vision profile 7: shown from its base layer")));
}

// A profile 5 file is read (its container record too), its thumbnail made through the RPU: the
// reader no longer refuses it, and its still is the source's, not green and purple.
TEST_F(DolbyVision, Profile5ReadAndThumbnailed)
{
    const LightPicture light = AvTest::PatchLight(kWidth, kHeight, 1000);
    const DoviScene scene = AvTest::PolynomialScene(1000);
    std::vector<AvFramePtr> coded;
    for (int i = 0; i < 3; ++i) {
        coded.push_back(AvTest::CodedForRpu(light, scene));
    }
    const QString clip = PathOf("dv5-record.mkv");
    ASSERT_EQ(AvTest::WriteDolbyVisionVideo(clip, coded, {scene, scene, scene}, 5, 0), "");
    Ostrind::Av::VideoReader reader(clip.toStdString());
    ASSERT_TRUE(reader.Info().dolbyVision.has_value());
    EXPECT_EQ(reader.Info().dolbyVision->profile, 5);
    Ostrind::Av::PictureOptions options;
    const Ostrind::Av::DecodedFrame still = Ostrind::Av::Thumbnail(reader, options);
    const Picture shown = PictureOf(still.frame);
    const Picture expected = Hdr10Shown(light, 1000);
    EXPECT_GE(Psnr(shown, expected), 35.0);
    EXPECT_LE(WorstHue(shown, expected), 3.0);
}

// A 4K profile 5 frame fitted into a thumbnail goes the halved road (luma averaged onto the
// chroma grid before the colour): still its light, as the HDR10 frame of that light is fitted.
TEST_F(DolbyVision, Profile5HalvedForAThumbnail)
{
    const LightPicture light = AvTest::PatchLight(480, 270, 1000);
    const DoviScene scene = AvTest::MmrScene(1000);
    const QString clip = PathOf("tile.mkv");
    ASSERT_EQ(AvTest::WriteDolbyVisionVideo(clip, FramesOf(AvTest::CodedForRpu(light, scene)), {scene}), "");
    const std::vector<AvFramePtr> decoded = DecodeAll(clip);
    ASSERT_EQ(decoded.size(), 1u);
    const AVFrameSideData* rpu = av_frame_get_side_data(decoded[0].get(), AV_FRAME_DATA_DOVI_METADATA);
    ASSERT_NE(rpu, nullptr);
    AvFramePtr vision = AvTest::Tiled(*decoded[0], 3840, 2160);
    av_frame_new_side_data_from_buf(vision.get(), AV_FRAME_DATA_DOVI_METADATA, av_buffer_ref(rpu->buf));
    const AvFramePtr pq = AvTest::Tiled(*AvTest::CodedInPq(light), 3840, 2160);
    Ostrind::Av::PictureOptions options;
    options.fitLongestSide = 256;
    const Ostrind::Av::RenderFormat rgb{Ostrind::PIX_FMT_RGB24, Ostrind::PIX_FMT_RGB24};
    const Picture shown = PictureOf(Ostrind::Av::Render(WrapFrame(*vision), rgb, options));
    options.display.hdrPeak = 1000;
    const Picture expected = PictureOf(Ostrind::Av::Render(WrapFrame(*pq), rgb, options));
    // The whole picture: its 256 x 144 pixels average 15 x 15 of the frame, edges and all.
    double squares = 0;
    for (std::size_t i = 0; i < shown.rgb.size(); ++i) {
        const double d = static_cast<double>(shown.rgb[i]) - expected.rgb[i];
        squares += d * d;
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 * static_cast<double>(shown.rgb.size()) / std::max(squares, 1.0));
    std::printf("DV5 4K thumbnail: %.1f dB from the HDR10 one\n", psnr);
    EXPECT_GE(psnr, 35.0);
}

// HDR10+: a frame whose ST 2094-40 scene peak is X is shown as the same frame with MaxCLL X, for
// content that reaches X, and not as without it.
TEST(Hdr10Plus, ScenePeakIsTheFramesPeak)
{
    QTemporaryDir dir;
    for (const double peak : {600.0, 4000.0}) {
        const AvFramePtr coded = AvTest::CodedInPq(AvTest::PatchLight(kWidth, kHeight, peak));
        const QString clip = dir.filePath("plus.mkv");
        ASSERT_EQ(AvTest::WriteHdr10PlusVideo(clip, coded, peak), "");
        const std::vector<AvFramePtr> decoded = DecodeAll(clip);
        ASSERT_FALSE(decoded.empty());
        ASSERT_NE(av_frame_get_side_data(decoded[0].get(), AV_FRAME_DATA_DYNAMIC_HDR_PLUS), nullptr);
        AvFramePtr withCll(av_frame_clone(decoded[0].get()));
        av_frame_remove_side_data(withCll.get(), AV_FRAME_DATA_DYNAMIC_HDR_PLUS);
        AVContentLightMetadata* light = av_content_light_metadata_create_side_data(withCll.get());
        light->MaxCLL = static_cast<unsigned>(peak);
        const ToneOptions fixed{false};
        const Picture plus = PictureOf(ForDisplay(WrapFrame(*decoded[0]), {}, fixed));
        EXPECT_EQ(plus.rgb, PictureOf(ForDisplay(WrapFrame(*withCll), {}, fixed)).rgb) << peak;
        AvFramePtr bare(av_frame_clone(decoded[0].get()));
        av_frame_remove_side_data(bare.get(), AV_FRAME_DATA_DYNAMIC_HDR_PLUS);
        EXPECT_NE(plus.rgb, PictureOf(ForDisplay(WrapFrame(*bare), {}, fixed)).rgb) << peak;
    }
}

// A frame without metadata (or with the 10,000 cd/m² encoders write by default) is shown from
// its own measured peak: within 35 dB of the same frame carrying its true MaxCLL.
TEST(PeakDetection, FrameWithoutMetadataAsWithItsTrueMaxCll)
{
    for (const double peak : {400.0, 1000.0, 4000.0}) {
        const AvFramePtr coded = AvTest::CodedInPq(AvTest::PatchLight(kWidth, kHeight, peak));
        AvFramePtr truth(av_frame_clone(coded.get()));
        av_content_light_metadata_create_side_data(truth.get())->MaxCLL = static_cast<unsigned>(peak);
        AvFramePtr byDefault(av_frame_clone(coded.get()));
        av_content_light_metadata_create_side_data(byDefault.get())->MaxCLL = 10000;
        const Picture expected = PictureOf(ForDisplay(WrapFrame(*truth)));
        for (const AVFrame* frame : {coded.get(), byDefault.get()}) {
            const Picture measured = PictureOf(ForDisplay(WrapFrame(*frame)));
            const double psnr = Psnr(measured, expected);
            std::printf("peak %.0f: measured %.1f dB, fixed 1000 %.1f dB from its true MaxCLL\n", peak, psnr,
                        Psnr(PictureOf(ForDisplay(WrapFrame(*frame), {}, ToneOptions{false})), expected));
            EXPECT_GE(psnr, 35.0) << peak;
        }
    }
}

// In a stream the measured peak is smoothed over a scene's frames and taken afresh at a scene
// change: a frame after a jump is shown as on its own, one after a small step is not.
TEST(PeakDetection, StreamSmoothsWithinAScene)
{
    const auto frameOf = [](double peak) {
        return WrapFrame(*AvTest::CodedInPq(AvTest::PatchLight(kWidth, kHeight, peak)));
    };
    const auto alone = [](const FramePtr& frame) { return PictureOf(Ostrind::Av::ToPicture(frame)).rgb; };
    Ostrind::Av::PictureStream stream;
    for (int i = 0; i < 3; ++i) {
        stream.Push(frameOf(1000));
    }
    const FramePtr brighter = frameOf(1200);
    const std::vector<FramePtr> stepped = stream.Push(brighter);
    ASSERT_EQ(stepped.size(), 1u);
    EXPECT_NE(PictureOf(stepped[0]).rgb, alone(brighter));
    const FramePtr jump = frameOf(4000);
    const std::vector<FramePtr> cut = stream.Push(jump);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(PictureOf(cut[0]).rgb, alone(jump));
}

} // namespace
