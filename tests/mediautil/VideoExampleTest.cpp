// SPDX-License-Identifier: MIT
// The example "Showing FFmpeg video" of docs/usage.md run on a short clip the test makes.

#include "TestVideo.h"
#include "UsageExamples.h"

#include <Ostrind/Conf.h>

#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using Examples::PixmapOf;

// A short BT.709 clip from a phone held upright (a display matrix of a quarter turn), played
// into a label on the offscreen platform: every frame shown, upright, in its colours, at its rate.
TEST(UsageExamples, PlayVideoShowsEveryFrameUprightAtItsRate)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PreviewTest::VideoRecipe recipe;
    recipe.container = "mp4";
    recipe.codec = "mpeg4";
    recipe.width = 64;
    recipe.height = 48;
    recipe.frames = 5;
    recipe.fps = 25;
    recipe.primaries = Ostrind::Conf::Primaries::BT709;
    recipe.transfer = Ostrind::Conf::Transfer::BT709;
    recipe.matrix = Ostrind::Conf::Matrix::BT709;
    recipe.maxBFrames = 2;
    // av_display_rotation_set(matrix, 90): turn clockwise by a quarter to show.
    recipe.displayMatrix = std::array<std::int32_t, 9>{0, 65536, 0, -65536, 0, 0, 0, 0, 1 << 30};
    const QString path = dir.filePath("phone.mp4");
    ASSERT_EQ(PreviewTest::WriteTestVideo(path, recipe), "");

    QLabel label;
    const Ostrind::Util::ImageUtils utils;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(PlayVideo(label, utils, path.toStdString()), 5);
    // The last frame waits four frame times (40 ms each) after the first.
    EXPECT_GE(clock.elapsed(), 160);
    const QImage shown = PixmapOf(label).toImage();
    ASSERT_EQ(shown.size(), QSize(48, 64));
    // Turned clockwise, the bars run top to bottom and the marker grey is on the left: the
    // white bar on top, the blue one (the seventh of eight) near the bottom.
    const QRgb white = shown.pixel(30, 2);
    const QRgb blue = shown.pixel(30, 64 * 13 / 16);
    EXPECT_NEAR(qRed(white), 191, 8);
    EXPECT_NEAR(qBlue(white), 191, 8);
    EXPECT_NEAR(qRed(blue), 0, 8);
    EXPECT_NEAR(qBlue(blue), 191, 8);
    // The last frame's marker: frame 4.
    EXPECT_EQ(PreviewTest::FrameFromMarker(qGray(shown.pixel(3, 32))), 4);
}

// What the step is for: an untagged portrait clip keeps the BT.601 colours of its coded size
// when turned, and a 4:2:2 clip turned through 32-bit RGB stays opaque.
TEST(UsageExamples, PlayVideoShowsTurnedClipsInTheirColoursAndOpaque)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        const char* container;
        const char* codec;
        const char* pixelFormat;
        int width;
        int height;
        int tags; // H.273 code of all three tags
    };
    const Case cases[] = {
        {"portrait.mp4", "mp4", "mpeg4", "yuv420p", 640, 360, Ostrind::Conf::Matrix::Unspecified},
        {"deep422.mov", "mov", "ffv1", "yuv422p10le", 64, 48, Ostrind::Conf::Matrix::BT709},
    };
    for (const Case& c : cases) {
        PreviewTest::VideoRecipe recipe;
        recipe.container = c.container;
        recipe.codec = c.codec;
        recipe.pixelFormat = c.pixelFormat;
        recipe.width = c.width;
        recipe.height = c.height;
        recipe.frames = 1;
        recipe.primaries = recipe.transfer = recipe.matrix = c.tags;
        // Bars the way players decode them: BT.601 for untagged SD, else as tagged.
        recipe.barsMatrix =
            c.tags == Ostrind::Conf::Matrix::BT709 ? Ostrind::Conf::Matrix::BT709 : Ostrind::Conf::Matrix::SMPTE170M;
        recipe.displayMatrix = std::array<std::int32_t, 9>{0, 65536, 0, -65536, 0, 0, 0, 0, 1 << 30};
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_EQ(PreviewTest::WriteTestVideo(path, recipe), "") << c.name;

        QLabel label;
        const Ostrind::Util::ImageUtils utils;
        EXPECT_EQ(PlayVideo(label, utils, path.toStdString()), 1) << c.name;
        const QImage shown = PixmapOf(label).toImage();
        ASSERT_EQ(shown.size(), QSize(c.height, c.width)) << c.name;
        EXPECT_FALSE(shown.hasAlphaChannel()) << c.name;
        // Turned clockwise: the red bar, the sixth of eight across, the sixth of eight down.
        const QRgb red = shown.pixel(c.height / 2, c.width * 11 / 16);
        EXPECT_NEAR(qRed(red), 191, 8) << c.name;
        EXPECT_NEAR(qGreen(red), 0, 8) << c.name;
        EXPECT_NEAR(qBlue(red), 0, 8) << c.name;
    }
}

// The thumbnail example: a PAL clip with a flat start, 16:15 pixels, shows its bars at 256 × 192.
TEST(UsageExamples, ThumbnailOfAVideoFile)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PreviewTest::VideoRecipe recipe;
    recipe.width = 720;
    recipe.height = 576;
    recipe.sarNum = 16;
    recipe.sarDen = 15;
    recipe.frames = 20;
    recipe.flatFrames = 5;
    const QString path = dir.filePath("pal.mkv");
    ASSERT_EQ(PreviewTest::WriteTestVideo(path, recipe), "");
    const Ostrind::Util::ImageUtils utils;
    const QImage thumbnail = ThumbnailOf(utils, path.toStdString());
    ASSERT_EQ(thumbnail.size(), QSize(256, 192));
    // The white bar, not the flat grey of the first frames.
    EXPECT_NEAR(qRed(thumbnail.pixel(8, 40)), 191, 8);
    EXPECT_NEAR(qBlue(thumbnail.pixel(8, 40)), 191, 8);
    EXPECT_NEAR(qGreen(thumbnail.pixel(8, 40)), 191, 8);
}

} // namespace
