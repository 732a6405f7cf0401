// SPDX-License-Identifier: MIT
// mediautil-preview on video files made here with FFmpeg's encoders: sizes in square pixels,
// colours decoded with the matrix and range the video is tagged with, HDR tone-mapped, rotated
// video upright, the frames asked for (the first at or after each time), damage stepped over, and
// clean errors.

#include "TestVideo.h"
#include "ToolFixture.h"

extern "C" {
#include <libavutil/display.h>
}

#include <QColorSpace>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace Conf = Ostrind::Conf;

using PreviewTest::ArgumentList;
using PreviewTest::ExpectRefusedInOneLine;
using PreviewTest::FrameFromMarker;
using PreviewTest::PreviewTool;
using PreviewTest::ToolRun;
using PreviewTest::VideoRecipe;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The bars of the upper part of a frame, within tolerance of their 75% colours.
void ExpectVideoBars(const QImage& image, int tolerance)
{
    ASSERT_FALSE(image.isNull());
    const auto width = static_cast<std::uint32_t>(image.width());
    for (std::size_t bar = 0; bar < Ostrind::Testing::kBarCount; ++bar) {
        const QRgb pixel = image.pixel(static_cast<int>(Ostrind::Testing::BarCentre(bar, width)), image.height() / 3);
        const Ostrind::Testing::BarRgb& want = Ostrind::Testing::kBarsRgb[bar];
        EXPECT_NEAR(qRed(pixel), want.r, tolerance) << Ostrind::Testing::kBarNames[bar];
        EXPECT_NEAR(qGreen(pixel), want.g, tolerance) << Ostrind::Testing::kBarNames[bar];
        EXPECT_NEAR(qBlue(pixel), want.b, tolerance) << Ostrind::Testing::kBarNames[bar];
    }
}

// The largest difference of two colours in one channel.
int ChannelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Which frame of the test video a picture (or a part of one) shows.
int FrameShown(const QImage& image, const QRect& area)
{
    const QRgb marker = image.pixel(area.center().x(), area.top() + area.height() * 7 / 8);
    return FrameFromMarker(qGreen(marker));
}

int FrameShown(const QImage& image)
{
    return FrameShown(image, image.rect());
}

class VideoTool : public PreviewTool {
protected:
    void Make(const QString& name, const VideoRecipe& recipe) const
    {
        const std::string failure = PreviewTest::WriteTestVideo(PathOf(name), recipe);
        ASSERT_EQ(failure, "") << name.toStdString();
    }

    // The tool run with input written to its standard input, which is then closed.
    ToolRun StartFed(const QStringList& arguments, const QByteArray& input) const
    {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(QStringLiteral(MEDIAUTIL_PREVIEW_TOOL), arguments);
        EXPECT_TRUE(process.waitForStarted());
        process.write(input);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(120000));
        return ToolRun{process.exitCode(), process.readAllStandardOutput().toStdString(),
                       process.readAllStandardError().toStdString()};
    }

    // 10 frames of 176 x 144 MPEG-2 at 25 per second, a key frame every 4, B-frames between: 0.4 s.
    static VideoRecipe Mpeg2()
    {
        VideoRecipe recipe;
        recipe.codec = "mpeg2video";
        recipe.width = 176;
        recipe.height = 144;
        recipe.primaries = Conf::Primaries::BT470BG;
        recipe.transfer = Conf::Transfer::SMPTE170M;
        recipe.matrix = Conf::Matrix::BT470BG;
        recipe.maxBFrames = 2;
        return recipe;
    }
};

struct ColourCase {
    const char* name;
    VideoRecipe recipe;
    QSize size;
    int tolerance;
};

VideoRecipe With(VideoRecipe recipe, const std::function<void(VideoRecipe&)>& change)
{
    change(recipe);
    return recipe;
}

// Each source: its size in square pixels, and the bars in their colours, which only the right
// matrix and range give (BT.601 read as BT.709 turns 75% green into 0, 161, 0, and a range
// mistaken shifts every bar by ten levels or more).
TEST_F(VideoTool, FramesComeOutInSquarePixelsAndTheirColours)
{
    const VideoRecipe ffv1;
    const ColourCase cases[] = {
        {"mpeg2-bt601-12to11", With(Mpeg2(), [](VideoRecipe& s) { s.sarNum = 12, s.sarDen = 11; }), QSize(192, 144), 6},
        {"ffv1-bt709-4to3",
         With(ffv1,
              [](VideoRecipe& s) {
                  s.sarNum = 4, s.sarDen = 3, s.primaries = Conf::Primaries::BT709, s.transfer = Conf::Transfer::BT709,
                  s.matrix = Conf::Matrix::BT709;
              }),
         QSize(86, 48), 3},
        {"ffv1-untagged-sd-bt601", With(ffv1, [](VideoRecipe& s) { s.barsMatrix = Conf::Matrix::SMPTE170M; }),
         QSize(64, 48), 3},
        {"ffv1-untagged-hd-bt709",
         With(ffv1,
              [](VideoRecipe& s) { s.width = 1280, s.height = 720, s.frames = 1, s.barsMatrix = Conf::Matrix::BT709; }),
         QSize(1280, 720), 3},
        {"ffv1-full-range-bt601",
         With(ffv1, [](VideoRecipe& s) { s.matrix = Conf::Matrix::SMPTE170M, s.fullRange = true; }), QSize(64, 48), 3},
        {"ffv1-full-range-10-bit-bt709",
         With(
             ffv1,
             [](VideoRecipe& s) { s.pixelFormat = "yuv420p10le", s.matrix = Conf::Matrix::BT709, s.fullRange = true; }),
         QSize(64, 48), 3},
        {"mjpeg-avi-full-range-8to9",
         With(ffv1,
              [](VideoRecipe& s) {
                  s.container = "avi", s.codec = "mjpeg", s.pixelFormat = "yuvj420p", s.fullRange = true, s.sarNum = 8,
                  s.sarDen = 9;
              }),
         QSize(64, 54), 8},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString input =
            QString::fromLatin1(c.name) + (c.recipe.container == std::string("avi") ? ".avi" : ".mkv");
        Make(input, c.recipe);
        const QString output = QString::fromLatin1(c.name) + ".png";
        const ToolRun run = Start({input, output});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_THAT(run.out, StartsWith(output.toStdString() + ": " + std::to_string(c.size.width()) + "x" +
                                        std::to_string(c.size.height()) + " pixels, "));
        const QImage image = Read(output);
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(image.colorSpace(), QColorSpace(QColorSpace::SRgb));
        ExpectVideoBars(image, c.tolerance);
        // The default still: a tenth of the way in.
        EXPECT_EQ(FrameShown(image), c.recipe.frames / 10);
    }
}

// BT.2020 primaries are mapped into sRGB's gamut: white stays, 75% red and green of BT.2020 lie
// outside sRGB and come out at its edge, brighter than 191.
TEST_F(VideoTool, Bt2020PrimariesAreMappedIntoSrgb)
{
    VideoRecipe recipe;
    recipe.primaries = Conf::Primaries::BT2020;
    recipe.transfer = Conf::Transfer::BT709;
    recipe.matrix = Conf::Matrix::BT2020NCL;
    Make("wide.mkv", recipe);
    const ToolRun run = Start({"wide.mkv", "wide.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QImage image = Read("wide.png");
    ASSERT_EQ(image.size(), QSize(64, 48));
    auto bar = [&image](std::size_t index) {
        return image.pixel(static_cast<int>(Ostrind::Testing::BarCentre(index, 64)), 16);
    };
    EXPECT_NEAR(qRed(bar(0)), 191, 3);
    EXPECT_NEAR(qGreen(bar(0)), 191, 3);
    EXPECT_NEAR(qBlue(bar(0)), 191, 3);
    EXPECT_GT(qRed(bar(5)), 220);
    EXPECT_LT(qGreen(bar(5)), 10);
    EXPECT_GT(qGreen(bar(3)), 195);
    EXPECT_LT(qRed(bar(3)), 10);
}

struct Selection {
    const char* name;
    std::vector<const char*> arguments;
    // Each file written and the frame it shows.
    std::map<QString, int> frames;
};

template <class Case, std::size_t N>
std::vector<std::pair<QString, Case>> CasesFor(const QStringList& clips, const Case (&cases)[N])
{
    std::vector<std::pair<QString, Case>> all;
    for (const QString& clip : clips) {
        for (const Case& c : cases) {
            all.emplace_back(clip, c);
        }
    }
    return all;
}

TEST_F(VideoTool, FramesAreChosenByTimeAndCount)
{
    // MPEG-TS seeks land after the time asked: the tool has to seek again from further back.
    VideoRecipe transportStream = Mpeg2();
    transportStream.container = "mpegts";
    Make("clip.mkv", Mpeg2());
    Make("clip.ts", transportStream);
    const Selection selections[] = {
        {"first", {"--at", "0"}, {{"out.png", 0}}},
        // A tenth of the way in: 0.04 s.
        {"default", {}, {{"out.png", 1}}},
        {"at-seconds", {"--at", "0.2"}, {{"out.png", 5}}},
        {"at-clock", {"--at", "00:00:00.280"}, {{"out.png", 7}}},
        // The first frame at or after the time, as FFmpeg's own -ss gives it.
        {"at-between-frames", {"--at", "0.319"}, {{"out.png", 8}}},
        // 0, 0.133 and 0.267 s: each the frame at or after.
        {"spread", {"--frames", "3"}, {{"out-0001.png", 0}, {"out-0002.png", 4}, {"out-0003.png", 7}}},
        {"consecutive-from", {"--frames", "2", "--at", "0.2"}, {{"out-0001.png", 5}, {"out-0002.png", 6}}},
        {"all-from", {"--frames", "ALL", "--at", "0:0.3"}, {{"out-0001.png", 8}, {"out-0002.png", 9}}},
    };
    for (const auto& [clip, s] : CasesFor({"clip.mkv", "clip.ts"}, selections)) {
        SCOPED_TRACE(clip.toStdString() + " " + s.name);
        QStringList arguments;
        for (const char* argument : s.arguments) {
            arguments << QString::fromLatin1(argument);
        }
        const ToolRun run = Start(arguments << clip << "out.png");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        QStringList expected{"clip.mkv", "clip.ts"};
        for (const auto& [name, frame] : s.frames) {
            expected << name;
            EXPECT_EQ(FrameShown(Read(name)), frame) << name.toStdString();
        }
        expected.sort();
        EXPECT_EQ(Entries(), expected);
        for (const auto& entry : s.frames) {
            QFile::remove(PathOf(entry.first));
        }
    }

    const ToolRun all = Start({"--frames", "all", "clip.mkv", "every.png"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    for (int frame = 0; frame < 10; ++frame) {
        const QString name = QStringLiteral("every-%1.png").arg(frame + 1, 4, 10, QLatin1Char('0'));
        EXPECT_EQ(FrameShown(Read(name)), frame) << name.toStdString();
    }
    EXPECT_EQ(Entries().size(), 12);
}

// A contact sheet: C x R cells of frames spread over the video, in square pixels, each with its
// time printed under it.
TEST_F(VideoTool, SheetShowsFramesSpreadOverTheVideo)
{
    VideoRecipe recipe;
    recipe.sarNum = 2;
    recipe.sarDen = 1;
    Make("wide-pixels.mkv", recipe);
    const ToolRun run = Start({"--sheet", "3X2", "wide-pixels.mkv", "sheet.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const QImage sheet = Read("sheet.png");
    // Cells of 128 x 48 pixels and a 14-pixel label under each, 4 pixels apart and from the edges.
    constexpr int kCellWidth = 128;
    constexpr int kCellHeight = 48 + 14;
    ASSERT_EQ(sheet.size(), QSize(4 + 3 * (kCellWidth + 4), 4 + 2 * (kCellHeight + 4)));
    EXPECT_EQ(sheet.colorSpace(), QColorSpace(QColorSpace::SRgb));
    // 0.4 s in six steps: 0, 0.067, 0.133, 0.2, 0.267, 0.333 s; each cell the frame at or after.
    const int frames[] = {0, 2, 4, 5, 7, 9};
    for (int cell = 0; cell < 6; ++cell) {
        SCOPED_TRACE(cell);
        const QRect frame(4 + (cell % 3) * (kCellWidth + 4), 4 + (cell / 3) * (kCellHeight + 4), kCellWidth, 48);
        EXPECT_EQ(FrameShown(sheet, frame), frames[cell]);
        // The white bar at full height: the frame was not squeezed.
        EXPECT_NEAR(qGreen(sheet.pixel(frame.left() + 8, frame.top() + 10)), 191, 3);
        int lit = 0;
        for (int y = frame.bottom() + 1; y <= frame.bottom() + 14; ++y) {
            for (int x = frame.left(); x <= frame.right(); ++x) {
                lit += qGreen(sheet.pixel(x, y)) > 200 ? 1 : 0;
            }
        }
        EXPECT_GT(lit, 100) << "no time under the frame";
    }
}

// Portrait video at a small --fit: each cell's time is drawn smaller to stay within the cell (the
// 94 pixels of the usual one ran into the next), or, in cells too narrow even for that, left out.
TEST_F(VideoTool, SheetTimesStayWithinTheirCells)
{
    struct Case {
        const char* name;
        int width;
        int height;
        // The cells' width at --fit 160, and whether their times are drawn.
        int cellWidth;
        bool labelled;
    };
    for (const Case& c : {Case{"phone", 108, 192, 90, true}, Case{"sliver", 36, 192, 30, false}}) {
        SCOPED_TRACE(c.name);
        VideoRecipe recipe;
        recipe.width = c.width;
        recipe.height = c.height;
        Make("portrait.mkv", recipe);
        const ToolRun run = Start({"-y", "--fit", "160", "--sheet", "3x1", "portrait.mkv", "sheet.png"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const QImage sheet = Read("sheet.png");
        ASSERT_EQ(sheet.width(), 4 + 3 * (c.cellWidth + 4));
        const int labelHeight = sheet.height() - 4 - 160 - 4;
        EXPECT_EQ(labelHeight, c.labelled ? 7 : 0);
        for (int cell = 0; cell < 3; ++cell) {
            SCOPED_TRACE(cell);
            const int left = 4 + cell * (c.cellWidth + 4);
            int inside = 0;
            int outside = 0;
            for (int y = 4 + 160; y < sheet.height(); ++y) {
                for (int x = left - 4; x < left + c.cellWidth + 4; ++x) {
                    if (x >= 0 && x < sheet.width() && qGreen(sheet.pixel(x, y)) > 200) {
                        (x >= left && x < left + c.cellWidth ? inside : outside) += 1;
                    }
                }
            }
            EXPECT_EQ(outside, 0);
            if (c.labelled) {
                EXPECT_GT(inside, 40) << "no time under the frame";
            }
        }
    }
}

// --show alone plays in a window and writes nothing; it runs until the window is closed.
TEST_F(VideoTool, ShowPlaysWithoutWritingAFile)
{
    Make("clip.mkv", Mpeg2());
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(MEDIAUTIL_PREVIEW_TOOL), {"--show", "clip.mkv"});
    ASSERT_TRUE(process.waitForStarted());
    // Past the clip's 0.4 s: the last frame stays up.
    EXPECT_FALSE(process.waitForFinished(1500)) << process.readAllStandardError().toStdString();
    process.kill();
    process.waitForFinished();
    EXPECT_THAT(process.readAllStandardError().toStdString(), Not(HasSubstr("mediautil-preview:")));
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), "");
    EXPECT_EQ(Entries(), QStringList{"clip.mkv"});
}

// HDR video is tone-mapped, not refused: the bars of a PQ and of an HLG clip keep their hues (each
// bar's lit channels well above its dark ones) and white stays grey.
TEST_F(VideoTool, HdrVideoIsShownToneMapped)
{
    for (const int transfer : {Conf::Transfer::PQ, Conf::Transfer::HLG}) {
        SCOPED_TRACE(transfer);
        VideoRecipe recipe;
        recipe.frames = 1;
        recipe.primaries = Conf::Primaries::BT2020;
        recipe.matrix = Conf::Matrix::BT2020NCL;
        recipe.transfer = transfer;
        const QString name = transfer == Conf::Transfer::PQ ? QStringLiteral("pq") : QStringLiteral("hlg");
        Make(name + ".mkv", recipe);
        const ToolRun run = Start({name + ".mkv", name + ".png"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const QImage image = Read(name + ".png");
        ASSERT_EQ(image.size(), QSize(64, 48));
        for (std::size_t bar = 0; bar + 1 < Ostrind::Testing::kBarCount; ++bar) {
            SCOPED_TRACE(Ostrind::Testing::kBarNames[bar]);
            const QRgb pixel = image.pixel(static_cast<int>(Ostrind::Testing::BarCentre(bar, 64)), 16);
            const Ostrind::Testing::BarRgb& want = Ostrind::Testing::kBarsRgb[bar];
            const int got[] = {qRed(pixel), qGreen(pixel), qBlue(pixel)};
            const int lit[] = {want.r, want.g, want.b};
            int brightest = 0;
            int darkest = 255;
            for (int channel = 0; channel < 3; ++channel) {
                if (lit[channel] > 0) {
                    darkest = std::min(darkest, got[channel]);
                } else {
                    brightest = std::max(brightest, got[channel]);
                }
            }
            EXPECT_GT(darkest, brightest + 60) << qRed(pixel) << "," << qGreen(pixel) << "," << qBlue(pixel);
            if (bar == 0) {
                EXPECT_NEAR(qRed(pixel), qGreen(pixel), 6);
                EXPECT_NEAR(qBlue(pixel), qGreen(pixel), 6);
                EXPECT_GT(qGreen(pixel), 150);
            }
        }
    }
}

// Dolby Vision 8.1 and 8.4 show from their HDR10 and HLG base layers; profile 5 is refused by name.
TEST_F(VideoTool, DolbyVisionShownFromItsBaseLayerOrRefused)
{
    VideoRecipe recipe;
    recipe.codec = "libx264";
    recipe.codecOptions = "preset=ultrafast";
    recipe.frames = 1;
    recipe.primaries = Conf::Primaries::BT2020;
    recipe.matrix = Conf::Matrix::BT2020NCL;
    recipe.dolbyVisionProfile = 8;
    for (const auto& [compatibility, transfer] :
         {std::pair{1, Conf::Transfer::PQ}, std::pair{4, Conf::Transfer::HLG}}) {
        SCOPED_TRACE(compatibility);
        recipe.dolbyVisionCompatibility = compatibility;
        recipe.transfer = transfer;
        Make("vision.mkv", recipe);
        const ToolRun run = Start({"-y", "vision.mkv", "vision.png"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(Read("vision.png").size(), QSize(64, 48));
    }
    // A profile it does not know, shown from its HDR10 base layer, named in one warning.
    recipe.dolbyVisionProfile = 8;
    recipe.dolbyVisionCompatibility = 1;
    recipe.transfer = Conf::Transfer::PQ;
    Make("unknown.mkv", recipe);
    const QByteArray unknownProfile = PreviewTest::WithDolbyVisionProfile(ReadAll("unknown.mkv"), 127);
    ASSERT_FALSE(unknownProfile.isEmpty());
    Write("unknown.mkv", unknownProfile);
    const ToolRun unknown = Start({"unknown.mkv", "unknown.png"});
    ASSERT_EQ(unknown.exitCode, 0) << unknown.err;
    EXPECT_EQ(unknown.err, "mediautil-preview: warning: unknown.mkv is Dolby Vision of profile 127, which the tool "
                           "does not know: shown from its base layer\n");
    EXPECT_EQ(Read("unknown.png").size(), QSize(64, 48));

    recipe.dolbyVisionProfile = 5;
    recipe.dolbyVisionCompatibility = 0;
    recipe.primaries = Conf::Primaries::Unspecified;
    recipe.transfer = Conf::Transfer::Unspecified;
    recipe.matrix = Conf::Matrix::Unspecified;
    Make("profile5.mkv", recipe);
    ExpectRefusedInOneLine(Start({"profile5.mkv", "out.png"}), "profile5.mkv is Dolby Vision profile 5");
}

// A phone clip's display matrix (in its MP4) turns it upright in a still, --frames and --sheet,
// pixel for pixel as FFmpeg's own autorotation shows it.
TEST_F(VideoTool, RotatedVideoComesOutUprightAsFfmpegShowsIt)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        GTEST_SKIP() << "the ffmpeg command is not installed";
    }
    for (const double angle : {90.0, 180.0, -90.0}) {
        SCOPED_TRACE(angle);
        VideoRecipe recipe;
        recipe.container = "mp4";
        recipe.codec = "mpeg4";
        recipe.frames = 2;
        recipe.primaries = Conf::Primaries::SMPTE170M;
        recipe.transfer = Conf::Transfer::SMPTE170M;
        recipe.matrix = Conf::Matrix::SMPTE170M;
        std::array<std::int32_t, 9> matrix{};
        av_display_rotation_set(matrix.data(), angle);
        recipe.displayMatrix = matrix;
        Make("phone.mp4", recipe);
        QProcess reference;
        reference.setWorkingDirectory(m_dir.path());
        reference.start(ffmpeg, {"-nostdin", "-v", "error", "-y", "-i", "phone.mp4", "-frames:v", "1", "ffmpeg.png"});
        ASSERT_TRUE(reference.waitForFinished(30000));
        ASSERT_EQ(reference.exitCode(), 0) << reference.readAllStandardError().toStdString();
        const QImage upright = Read("ffmpeg.png").convertToFormat(QImage::Format_RGB32);
        const ToolRun still = Start({"-y", "phone.mp4", "still.png"});
        ASSERT_EQ(still.exitCode, 0) << still.err;
        const ToolRun frames = Start({"-y", "--frames", "2", "phone.mp4", "frames.png"});
        ASSERT_EQ(frames.exitCode, 0) << frames.err;
        const ToolRun sheet = Start({"-y", "--sheet", "1x1", "phone.mp4", "sheet.png"});
        ASSERT_EQ(sheet.exitCode, 0) << sheet.err;
        const QImage sheetImage = Read("sheet.png");
        for (const QImage& image :
             {Read("still.png"), Read("frames-0001.png"), sheetImage.copy(4, 4, upright.width(), upright.height())}) {
            ASSERT_EQ(image.size(), upright.size());
            // Chroma is upsampled (and turned) differently at the bars' edges: the pixels compared
            // are those inside a flat area of FFmpeg's picture. A wrong turn puts other bars there.
            int flat = 0;
            int far = 0;
            for (int y = 1; y + 1 < image.height(); ++y) {
                for (int x = 1; x + 1 < image.width(); ++x) {
                    const QRgb want = upright.pixel(x, y);
                    bool uniform = true;
                    for (int dy = -1; dy <= 1 && uniform; ++dy) {
                        for (int dx = -1; dx <= 1 && uniform; ++dx) {
                            uniform = ChannelDistance(upright.pixel(x + dx, y + dy), want) <= 6;
                        }
                    }
                    if (uniform) {
                        ++flat;
                        far += ChannelDistance(image.pixel(x, y), want) > 24 ? 1 : 0;
                    }
                }
            }
            EXPECT_GT(flat, image.width() * image.height() / 2);
            EXPECT_LT(far, flat / 50);
        }
    }
}

// --matrix and --range say what a video's tags do not: BT.601 bars tagged BT.709 come out right.
TEST_F(VideoTool, MatrixAndRangeOverrideAVideosTags)
{
    VideoRecipe recipe;
    recipe.frames = 1;
    recipe.matrix = Conf::Matrix::BT709;
    recipe.barsMatrix = Conf::Matrix::SMPTE170M;
    Make("mistagged.mkv", recipe);
    // The bars were made BT.601 whatever the tag says.
    ASSERT_EQ(PreviewTest::WriteTestVideo(PathOf("mistagged.mkv"), With(recipe,
                                                                        [](VideoRecipe& s) {
                                                                            s.matrix = Conf::Matrix::Unspecified,
                                                                            s.barsMatrix = Conf::Matrix::SMPTE170M;
                                                                        })),
              "");
    const ToolRun run = Start({"--matrix", "bt601", "--range", "limited", "mistagged.mkv", "out.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ExpectVideoBars(Read("out.png"), 3);
    const ToolRun wrong = Start({"--matrix", "bt709", "mistagged.mkv", "wrong.png"});
    ASSERT_EQ(wrong.exitCode, 0) << wrong.err;
    // BT.601 green read as BT.709 loses its red and blue balance by tens of levels.
    const QRgb green = Read("wrong.png").pixel(static_cast<int>(Ostrind::Testing::BarCentre(3, 64)), 16);
    EXPECT_GT(std::abs(qGreen(green) - 191) + std::abs(qRed(green)) + std::abs(qBlue(green)), 15);
}

// One undecodable packet does not fail the run: the other frames are written, and one line says
// what was lost. The time of the lost frame gives the next one.
TEST_F(VideoTool, DamageIsSteppedOverAndSaidOnce)
{
    ASSERT_EQ(PreviewTest::WriteVideoWithBrokenFrame(PathOf("broken.nut"), 4, 2), "");
    const ToolRun all = Start({"--frames", "all", "broken.nut", "out.png"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.err, "mediautil-preview: warning: broken.nut is damaged: 1 undecodable packet skipped\n");
    EXPECT_EQ(FrameShown(Read("out-0003.png")), 3);
    EXPECT_FALSE(QFile::exists(PathOf("out-0004.png")));
    const ToolRun at = Start({"--at", "0.08", "broken.nut", "at.png"});
    ASSERT_EQ(at.exitCode, 0) << at.err;
    EXPECT_EQ(FrameShown(Read("at.png")), 3);
    const ToolRun sheet = Start({"--sheet", "2x2", "broken.nut", "sheet.png"});
    ASSERT_EQ(sheet.exitCode, 0) << sheet.err;
    EXPECT_THAT(sheet.err, HasSubstr("1 undecodable packet skipped"));
}

// Files cut short say what is wrong, not a time past their end.
TEST_F(VideoTool, TruncatedFilesSayWhatIsWrong)
{
    VideoRecipe recipe = Mpeg2();
    Make("whole.mkv", recipe);
    Make("whole.mp4", With(recipe, [](VideoRecipe& s) { s.container = "mp4", s.codec = "mpeg4"; }));
    QFile mkv(PathOf("whole.mkv"));
    ASSERT_TRUE(mkv.open(QIODevice::ReadOnly));
    const QByteArray mkvBytes = mkv.readAll();
    // Up to a little way into the first cluster: no whole frame.
    Write("trunc.mkv", mkvBytes.left(mkvBytes.indexOf(QByteArray::fromHex("1f43b675")) + 12));
    QFile mp4(PathOf("whole.mp4"));
    ASSERT_TRUE(mp4.open(QIODevice::ReadOnly));
    // Its index comes last: half a download has none.
    Write("half.mp4", mp4.readAll().left(mp4.size() / 2));
    ExpectRefusedInOneLine(Start({"trunc.mkv", "out.png"}), "trunc.mkv: no frame could be decoded");
    ExpectRefusedInOneLine(Start({"--at", "1", "half.mp4", "out.png"}), "half.mp4 is an incomplete MP4 file");
    EXPECT_FALSE(QFile::exists(PathOf("out.png")));

    // A recording cut in the middle: its frames are shown, the cut said once, and a time past
    // where the data ends is past the end.
    Make("long.mkv", With(recipe, [](VideoRecipe& s) { s.frames = 100, s.gopSize = 10; }));
    QFile longMkv(PathOf("long.mkv"));
    ASSERT_TRUE(longMkv.open(QIODevice::ReadOnly));
    Write("cut.mkv", longMkv.readAll().left(longMkv.size() / 2));
    const ToolRun all = Start({"--frames", "all", "cut.mkv", "frame.png"});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_THAT(all.err, ::testing::MatchesRegex("mediautil-preview: warning: cut.mkv is damaged: .*frames missing, "
                                                 "its data ends before the length it declares\n"));
    ExpectRefusedInOneLine(Start({"--at", "3.9", "cut.mkv", "out.png"}), "00:00:03.900 is past the end of cut.mkv");
}

// More frames asked than a video has: each of its frames once, in order, and one line saying how
// many it has, not the same frames again (a million asked wrote a million files).
TEST_F(VideoTool, MoreFramesThanTheVideoHasAreEachWrittenOnce)
{
    Make("clip.mkv", Mpeg2());
    for (const char* asked : {"10", "30", "1000000"}) {
        SCOPED_TRACE(asked);
        for (const QString& entry : Entries()) {
            if (entry != QLatin1String("clip.mkv")) {
                QFile::remove(PathOf(entry));
            }
        }
        const ToolRun run = Start({"--frames", asked, "clip.mkv", "out.png"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, std::string(asked) == "10" ? std::string()
                                                      : "mediautil-preview: warning: clip.mkv has 10 frames, " +
                                                            std::string(asked) + " asked: each written once\n");
        EXPECT_EQ(Entries().size(), 11);
        for (int frame = 0; frame < 10; ++frame) {
            EXPECT_EQ(FrameShown(Read(QStringLiteral("out-%1.png").arg(frame + 1, 4, 10, QLatin1Char('0')))), frame);
        }
    }
}

// The number a numbered test video's frame (or a part of a picture showing one) shows.
int NumberIn(const QImage& image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    return PreviewTest::NumberShown(grey.constBits(), grey.bytesPerLine(), grey.width(), grey.height());
}

// An MP4 cut short with its index whole (at the front) declares more than its data holds: a sheet
// and spread frames are spread over the frames it has, as the thumbnailer shows it, with the one
// line on its damage saying it is cut short, not refused for a time past the end.
TEST_F(VideoTool, FramesAreSpreadOverWhatAFileCutShortHolds)
{
    VideoRecipe recipe = Mpeg2();
    recipe.container = "mp4";
    recipe.codec = "mpeg4";
    recipe.frames = 100;
    recipe.gopSize = 10;
    recipe.numbered = true;
    recipe.muxerOptions = "movflags=+faststart";
    Make("whole.mp4", recipe);
    const QByteArray whole = ReadAll("whole.mp4");
    for (const int percent : {10, 50}) {
        SCOPED_TRACE(percent);
        Write("cut.mp4", whole.left(whole.size() * percent / 100));
        const ToolRun sheet = Start({"-y", "--sheet", "3x2", "cut.mp4", "sheet.png"});
        ASSERT_EQ(sheet.exitCode, 0) << sheet.err;
        // One line: the damage, the cut among it.
        const auto cutShort = ::testing::MatchesRegex(
            "mediautil-preview: warning: cut.mp4 is damaged: .*its data ends before the length it declares\n");
        EXPECT_THAT(sheet.err, cutShort);
        const ToolRun frames = Start({"-y", "--frames", "4", "cut.mp4", "frame.png"});
        ASSERT_EQ(frames.exitCode, 0) << frames.err;
        EXPECT_THAT(frames.err, cutShort);
        if (percent == 10) {
            // Its one group of pictures ends in frames decoded with damage: their numbers are not
            // to be trusted.
            continue;
        }
        // Spread over the frames there are: in order, from the first, the last in the second half
        // of them (the last there is is about frame 46).
        const QImage cells = Read("sheet.png");
        std::vector<int> shown;
        for (int i = 0; i < 6; ++i) {
            shown.push_back(NumberIn(cells.copy(4 + (i % 3) * 180, 4 + (i / 3) * 162, 176, 144)));
        }
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
        EXPECT_EQ(shown.front(), 0);
        EXPECT_GT(shown.back(), 30) << ::testing::PrintToString(shown);
        EXPECT_LT(shown.back(), 50) << ::testing::PrintToString(shown);
        const int last = NumberIn(Read("frame-0004.png"));
        EXPECT_GT(last, NumberIn(Read("frame-0003.png")));
        EXPECT_GT(last, 25);
    }
}

// Video on standard input: told from a picture by its first bytes, then read forward from them.
TEST_F(VideoTool, VideoFromStandardInput)
{
    VideoRecipe recipe = Mpeg2();
    recipe.frames = 60;
    Make("clip.mkv", recipe);
    const QByteArray video = ReadAll("clip.mkv");
    // More than the first look takes.
    ASSERT_GT(video.size(), 64 * 1024);
    auto run = [this, &video](const QStringList& arguments) { return StartFed(arguments, video); };
    const ToolRun first = run({"-", "first.png"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(FrameShown(Read("first.png")), 0);
    const ToolRun following = run({"--at", "0.2", "--frames", "2", "-", "at.png"});
    ASSERT_EQ(following.exitCode, 0) << following.err;
    EXPECT_EQ(FrameShown(Read("at-0001.png")), 5);
    EXPECT_EQ(FrameShown(Read("at-0002.png")), 6);
    const ToolRun sheet = run({"--sheet", "2x1", "-", "sheet.png"});
    ASSERT_EQ(sheet.exitCode, 0) << sheet.err;
    EXPECT_FALSE(Read("sheet.png").isNull());
}

// The default still is taken a little way in and is not a black or faded frame; --at 0 is the
// first frame whatever it shows; a pipe, which cannot go a tenth of the way in, gives the first
// frame that is not flat.
TEST_F(VideoTool, DefaultStillIsARepresentativeFrame)
{
    VideoRecipe fadeIn = Mpeg2();
    fadeIn.flatFrames = 4;
    Make("fade.mkv", fadeIn);
    VideoRecipe allFlat = Mpeg2();
    allFlat.flatFrames = allFlat.frames;
    Make("flat.mkv", allFlat);
    const QByteArray fade = ReadAll("fade.mkv");
    const struct {
        const char* name;
        QStringList arguments;
        int frame;
    } cases[] = {
        {"default", {"fade.mkv", "out.png"}, 4},
        {"one-frame", {"--frames", "1", "fade.mkv", "out.png"}, 4},
        {"first", {"--at", "0", "fade.mkv", "out.png"}, 0},
        {"at", {"--at", "0.04", "fade.mkv", "out.png"}, 1},
        {"pipe", {"-", "out.png"}, 4},
        // Nothing to choose from: the frame a tenth of the way in.
        {"all-flat", {"flat.mkv", "out.png"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run =
            c.arguments.contains(QStringLiteral("-")) ? StartFed(c.arguments, fade) : Start(c.arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(FrameShown(Read("out.png")), c.frame);
        QFile::remove(PathOf("out.png"));
    }
}

// Rows of a picture's upper part (above the marker) where a line differs from the next by more
// than half the range, counted over the whole width and averaged per line pair: the width of the
// combing a woven interlaced edge in motion leaves, about 0 for progressive lines.
double CombedPixelsPerLine(const QImage& image)
{
    const int rows = image.height() * 3 / 4 - 2;
    int combed = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            combed += std::abs(qGreen(image.pixel(x, y)) - qGreen(image.pixel(x, y + 1))) > 128 ? 1 : 0;
        }
    }
    return static_cast<double>(combed) / rows;
}

// Frames the decoder flags interlaced are deinterlaced in stills, --frames and --sheet, and woven
// as decoded with --keep-fields; a moving edge combs only there.
TEST_F(VideoTool, InterlacedFramesAreDeinterlacedUnlessFieldsAreKept)
{
    VideoRecipe recipe = Mpeg2();
    recipe.interlaced = true;
    Make("interlaced.mkv", recipe);
    const struct {
        const char* name;
        QStringList arguments;
        QStringList outputs;
        bool combed;
        // The cells of a 2 x 1 sheet (4 pixels apart and from the edges), not the whole picture.
        bool sheet = false;
    } cases[] = {
        {"still", {"interlaced.mkv", "out.png"}, {"out.png"}, false},
        {"at", {"--at", "0.2", "interlaced.mkv", "out.png"}, {"out.png"}, false},
        {"last", {"--at", "0.36", "interlaced.mkv", "out.png"}, {"out.png"}, false},
        {"consecutive",
         {"--at", "0.2", "--frames", "2", "interlaced.mkv", "out.png"},
         {"out-0001.png", "out-0002.png"},
         false},
        {"spread",
         {"--frames", "3", "interlaced.mkv", "out.png"},
         {"out-0001.png", "out-0002.png", "out-0003.png"},
         false},
        {"sheet", {"--sheet", "2x1", "interlaced.mkv", "out.png"}, {"out.png"}, false, true},
        {"kept-sheet", {"--keep-fields", "--sheet", "2x1", "interlaced.mkv", "out.png"}, {"out.png"}, true, true},
        {"kept", {"--keep-fields", "--at", "0.2", "interlaced.mkv", "out.png"}, {"out.png"}, true},
        {"kept-frames",
         {"--keep-fields", "--frames", "2", "interlaced.mkv", "out.png"},
         {"out-0001.png", "out-0002.png"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Start(c.arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        for (const QString& output : c.outputs) {
            const QImage picture = Read(output);
            ASSERT_FALSE(picture.isNull()) << output.toStdString();
            const QList<QImage> images =
                c.sheet ? QList<QImage>{picture.copy(4, 4, 176, 144), picture.copy(184, 4, 176, 144)}
                        : QList<QImage>{picture};
            for (const QImage& image : images) {
                if (c.combed) {
                    // The edge moves kFieldStep pixels from one field to the other.
                    EXPECT_GT(CombedPixelsPerLine(image), PreviewTest::kFieldStep * 0.75) << output.toStdString();
                } else {
                    EXPECT_LT(CombedPixelsPerLine(image), 0.5) << output.toStdString();
                }
            }
            QFile::remove(PathOf(output));
        }
    }
}

// Cover art (a sound file's attached picture) is one picture for --frames and --sheet; animated
// GIFs and PNGs give their frames to --frames, --at and --sheet. Both made by the ffmpeg command.
TEST_F(VideoTool, CoverArtAndAnimationsAreWhatTheyAre)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        GTEST_SKIP() << "the ffmpeg command is not installed";
    }
    QImage cover(40, 30, QImage::Format_RGB32);
    cover.fill(QColor(200, 40, 40));
    ASSERT_TRUE(cover.save(PathOf("cover.png")));
    Make("clip.mkv", Mpeg2());
    auto convert = [&](const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(ffmpeg, QStringList{"-v", "error", "-y"} + arguments);
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    };
    convert({"-f", "lavfi", "-i", "sine=d=2", "-i", "cover.png", "-map", "0", "-map", "1", "-c:a", "aac", "-c:v", "png",
             "-disposition:v", "attached_pic", "song.m4a"});
    convert({"-i", "clip.mkv", "-pix_fmt", "gray", "anim.gif"});
    convert({"-i", "clip.mkv", "-f", "apng", "anim.png"});
    QFile::remove(PathOf("cover.png"));

    auto isCover = [](const QImage& image) {
        return image.size() == QSize(40, 30) && qRed(image.pixel(20, 15)) > 190 && qGreen(image.pixel(20, 15)) < 50;
    };
    for (const QStringList& arguments :
         {QStringList{"song.m4a", "out.png"}, QStringList{"--frames", "3", "song.m4a", "out.png"},
          QStringList{"--frames", "all", "song.m4a", "out.png"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const ToolRun run = Start(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const QString name = arguments.size() == 2 ? QStringLiteral("out.png") : QStringLiteral("out-0001.png");
        EXPECT_TRUE(isCover(Read(name)));
        EXPECT_FALSE(QFile::exists(PathOf("out-0002.png")));
        QFile::remove(PathOf(name));
    }
    const ToolRun coverSheet = Start({"--sheet", "3x2", "song.m4a", "sheet.png"});
    ASSERT_EQ(coverSheet.exitCode, 0) << coverSheet.err;
    // One cell of 40 x 30 pixels and its label, 4 pixels from the edges; the label's 2-pixel dots
    // would make it wider than the sheet, so its dots are single pixels, 7 rows.
    const QImage sheet = Read("sheet.png");
    EXPECT_EQ(sheet.size(), QSize(48, 4 + 30 + 7 + 4));
    EXPECT_TRUE(isCover(sheet.copy(4, 4, 40, 30)));

    for (const char* animation : {"anim.gif", "anim.png"}) {
        SCOPED_TRACE(animation);
        const ToolRun all = Start({"-y", "--frames", "all", animation, "every.png"});
        ASSERT_EQ(all.exitCode, 0) << all.err;
        for (int frame = 0; frame < 10; ++frame) {
            EXPECT_EQ(FrameShown(Read(QStringLiteral("every-%1.png").arg(frame + 1, 4, 10, QLatin1Char('0')))), frame);
        }
        const ToolRun at = Start({"-y", "--at", "0.2", animation, "at.png"});
        ASSERT_EQ(at.exitCode, 0) << at.err;
        EXPECT_EQ(FrameShown(Read("at.png")), 5);
    }
    // A GIF says how long it is; an animated PNG does not, and spread frames need that.
    const ToolRun gifSheet = Start({"--sheet", "2x1", "anim.gif", "gif-sheet.png"});
    ASSERT_EQ(gifSheet.exitCode, 0) << gifSheet.err;
    const QImage cells = Read("gif-sheet.png");
    EXPECT_EQ(FrameShown(cells, QRect(4, 4, 176, 144)), 0);
    EXPECT_EQ(FrameShown(cells, QRect(184, 4, 176, 144)), 5);
    ExpectRefusedInOneLine(Start({"--frames", "3", "anim.png", "spread.png"}), "anim.png does not say how long it is");
}

// A named pipe is opened once and read once, as standard input is: a video from it gives what
// needs no going back, and says why the rest needs a file; a picture from it still reads. So does
// bash's <(...).
TEST_F(VideoTool, VideoFromANamedPipe)
{
    Make("clip.mkv", Mpeg2());
    VideoRecipe indexAtEnd = Mpeg2();
    indexAtEnd.container = "mp4";
    // More than the first look and FFmpeg's buffer take, so that the index is out of reach.
    indexAtEnd.frames = 200;
    Make("late-index.mp4", indexAtEnd);
    QImage still(8, 8, QImage::Format_RGB32);
    still.fill(QColor(10, 200, 30));
    ASSERT_TRUE(still.save(PathOf("still.png")));
    const QString fifo = PathOf("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The tool run on the pipe while a writer fills it once; a second open would wait forever.
    auto throughPipe = [&](const char* source, QStringList arguments, const char* output) {
        std::thread writer([&] {
            QFile pipe(fifo);
            if (pipe.open(QIODevice::WriteOnly)) {
                pipe.write(ReadAll(QString::fromLatin1(source)));
            }
        });
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(QStringLiteral(MEDIAUTIL_PREVIEW_TOOL),
                      arguments << QStringLiteral("-y") << fifo << QString::fromLatin1(output));
        const bool finished = process.waitForFinished(30000);
        if (!finished) {
            process.kill();
            process.waitForFinished();
            // Let the writer go.
            QFile reader(fifo);
            reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
            reader.readAll();
        }
        writer.join();
        EXPECT_TRUE(finished) << "the tool hung on the pipe";
        return ToolRun{process.exitCode(), process.readAllStandardOutput().toStdString(),
                       process.readAllStandardError().toStdString()};
    };
    const ToolRun first = throughPipe("clip.mkv", {}, "first.png");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(FrameShown(Read("first.png")), 0);
    const ToolRun following = throughPipe("clip.mkv", {"--at", "0.2", "--frames", "2"}, "at.png");
    ASSERT_EQ(following.exitCode, 0) << following.err;
    EXPECT_EQ(FrameShown(Read("at-0001.png")), 5);
    EXPECT_EQ(FrameShown(Read("at-0002.png")), 6);
    const ToolRun spread = throughPipe("clip.mkv", {"--frames", "3"}, "spread.png");
    ASSERT_EQ(spread.exitCode, 0) << spread.err;
    EXPECT_EQ(FrameShown(Read("spread-0003.png")), 7);
    // An MP4 whose index comes after its frames cannot be read forward.
    ExpectRefusedInOneLine(throughPipe("late-index.mp4", {}, "late.png"), "a pipe");
    const ToolRun picture = throughPipe("still.png", {}, "picture.png");
    ASSERT_EQ(picture.exitCode, 0) << picture.err;
    EXPECT_EQ(qGreen(Read("picture.png").pixel(4, 4)), 200);

    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (!bash.isEmpty()) {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(bash, {"-c", "\"$0\" --at 0.2 <(cat clip.mkv) substituted.png", MEDIAUTIL_PREVIEW_TOOL});
        ASSERT_TRUE(process.waitForFinished(30000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        EXPECT_EQ(FrameShown(Read("substituted.png")), 5);
    }
}

struct BadVideo {
    const char* name;
    std::vector<const char*> arguments;
    const char* message;
};

class VideoToolBadInput : public VideoTool, public ::testing::WithParamInterface<BadVideo> {};

const BadVideo kBadVideos[] = {
    {"NoVideoStream", {"sound.wav", "out.png"}, "sound.wav has no video stream"},
    {"NeitherPictureNorVideo", {"noise.bin", "out.png"}, "noise.bin is neither a picture nor a video"},
    {"MissingVideo", {"missing.mkv", "out.png"}, "cannot read missing.mkv: No such file or directory"},
    {"TimePastTheEnd", {"--at", "5", "clip.mkv", "out.png"}, "00:00:05.000 is past the end of clip.mkv"},
    {"TimeAtTheEnd", {"--at", "0.4", "clip.mkv", "out.png"}, "past the end"},
    {"MoreFramesThanFollow",
     {"--at", "0.2", "--frames", "20", "clip.mkv", "out.png"},
     "clip.mkv has 5 frames from 00:00:00.200, 20 asked"},
    {"NothingDecodes", {"--frames", "all", "broken.nut", "out.png"}, "broken.nut: no frame could be decoded"},
    {"MalformedTime", {"--at", "1:75", "clip.mkv", "out.png"}, "malformed time \"1:75\""},
    {"SheetWithTime", {"--sheet", "2x2", "--at", "1", "clip.mkv", "out.png"}, "--sheet spreads its frames"},
    {"MalformedSheet", {"--sheet", "2x", "clip.mkv", "out.png"}, "malformed sheet \"2x\""},
    {"RatioForAVideo", {"--aspect", "16:15", "clip.mkv", "out.png"}, "apply to raw input only"},
    {"TimeForAPicture", {"--at", "1", "still.png", "out.png"}, "--at and --sheet apply to video input only"},
    {"WebPageNamedAsAVideo", {"page.mp4", "out.png"}, "page.mp4 is neither a picture nor a video"},
    {"FramesOfMorePixelsThanAsked",
     {"--max-pixels", "100", "clip.mkv", "out.png"},
     "clip.mkv: its frames of 176 x 144 pixels are more than the 100 pixels the reader may decode (--max-pixels "
     "raises the limit)"},
};

TEST_P(VideoToolBadInput, OneLineStatusTwoAndNoFileLeft)
{
    VideoRecipe clip = Mpeg2();
    clip.frames = 10;
    Make("clip.mkv", clip);
    ASSERT_EQ(PreviewTest::WriteVideoWithBrokenFrame(PathOf("broken.nut"), 1, 0), "");
    ASSERT_EQ(PreviewTest::WriteAudioOnly(PathOf("sound.wav")), "");
    QByteArray noise(4096, '\0');
    QRandomGenerator random(3);
    for (char& byte : noise) {
        byte = static_cast<char>(random.bounded(256));
    }
    Write("noise.bin", noise);
    Write("page.mp4", "<!DOCTYPE html>\n<html><body><p>Not Found</p></body></html>\n");
    QImage still(8, 8, QImage::Format_RGB32);
    still.fill(Qt::gray);
    ASSERT_TRUE(still.save(PathOf("still.png")));
    const QStringList before = Entries();

    const BadVideo& bad = GetParam();
    const ToolRun run = Start(ArgumentList(bad.arguments));
    ExpectRefusedInOneLine(run, bad.message);
    EXPECT_EQ(Entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoToolBadInput, ::testing::ValuesIn(kBadVideos),
                         [](const ::testing::TestParamInfo<BadVideo>& info) { return info.param.name; });

} // namespace
