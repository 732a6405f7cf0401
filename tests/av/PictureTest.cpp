// SPDX-License-Identifier: MIT
// The one step from a decoded frame to a picture (ToPicture, PictureStream), the stills and the
// key-frame seek under them.
#include "TestVideo.h"

#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Av/Picture.h>
#include <Ostrind/Av/Rotation.h>
#include <Ostrind/Av/Still.h>
#include <Ostrind/Av/VideoReader.h>
#include <Ostrind/Framework.h>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
}

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;
using Ostrind::Av::DecodedFrame;
using Ostrind::Av::Orientation;
using Ostrind::Av::PictureOptions;
using Ostrind::Av::PictureStream;
using Ostrind::Av::VideoReader;
using PreviewTest::VideoRecipe;
namespace Conf = Ostrind::Conf;

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

// A pixel of a bgr0 or bgra picture.
Rgb PixelAt(const Ostrind::Proc::IDataVideo& picture, std::uint32_t x, std::uint32_t y)
{
    const auto plane = picture.GetPlane(0);
    const std::uint8_t* pixel = plane.data + static_cast<std::ptrdiff_t>(y) * plane.stride + 4 * std::ptrdiff_t{x};
    return Rgb{pixel[2], pixel[1], pixel[0]};
}

int Distance(const Rgb& a, const Rgb& b)
{
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

class Pictures : public ::testing::Test {
protected:
    std::string Make(const char* name, const VideoRecipe& recipe) const
    {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        EXPECT_EQ(PreviewTest::WriteTestVideo(path, recipe), "") << name;
        return QFile::encodeName(path).toStdString();
    }

    QTemporaryDir m_dir;
};

// The bars' 75 % red decoded with BT.601's matrix; BT.709's makes its green 20 or more.
constexpr Rgb kRed601{191, 0, 0};

// An untagged 640 × 360 clip is BT.601 by its coded size; turned to 360 × 640 it must stay so,
// whether the stream or the options say how to turn it.
TEST_F(Pictures, UntaggedPortraitClipKeepsTheMatrixOfItsCodedSize)
{
    VideoRecipe recipe;
    recipe.container = "mp4";
    recipe.codec = "mpeg4";
    recipe.width = 640;
    recipe.height = 360;
    recipe.frames = 1;
    recipe.barsMatrix = Conf::Matrix::SMPTE170M;
    std::array<std::int32_t, 9> matrix{};
    av_display_rotation_set(matrix.data(), 90);
    recipe.displayMatrix = matrix;
    VideoReader reader(Make("portrait.mp4", recipe));
    const DecodedFrame decoded = *reader.Next();
    ASSERT_EQ(decoded.orientation.clockwise % 180, 90);

    struct Case {
        const char* label;
        PictureOptions options;
    };
    PictureOptions told;
    told.orientation = decoded.orientation;
    const Case cases[] = {{"from the stream's matrix", {}}, {"from the options", told}};
    for (const Case& c : cases) {
        const FramePtr picture = Ostrind::Av::ToPicture(decoded.frame, c.options);
        ASSERT_EQ(picture->GetFrameInfo().width, 360u) << c.label;
        ASSERT_EQ(picture->GetFrameInfo().height, 640u) << c.label;
        EXPECT_EQ(picture->GetColorSpace(), Conf::kSrgb) << c.label;
        // Red is the sixth of eight bars across the unturned frame: turned a quarter clockwise,
        // the sixth of eight bands down; the other way, the sixth up.
        const std::uint32_t down = 640 * 11 / 16;
        const Rgb red = PixelAt(*picture, 180, decoded.orientation.clockwise == 90 ? down : 640 - 1 - down);
        EXPECT_LE(Distance(red, kRed601), 4) << c.label << ": " << red.r << "," << red.g << "," << red.b;
    }
}

// Mid grey all over (opaque where the format has alpha), BT.709.
FramePtr FlatFrame(Ostrind::PixFmt format, std::uint32_t width, std::uint32_t height)
{
    const FramePtr frame = Ostrind::Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
        Conf::ColorSpace{Conf::Primaries::BT709, Conf::Transfer::BT709, Conf::Matrix::BT709}, format,
        Conf::FrameInfo(width, height, 1, 1));
    const bool tenBits = format == Ostrind::PIX_FMT_YUV422P10LE || format == Ostrind::PIX_FMT_YUV444P10LE;
    for (std::size_t p = 0; p < frame->GetPlaneCount(); ++p) {
        const auto plane = frame->GetPlane(p);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::uint8_t* line = plane.data + static_cast<std::ptrdiff_t>(row) * plane.stride;
            for (std::uint64_t x = 0; x < plane.rowBytes; ++x) {
                // 512 little-endian at 10 bits.
                line[x] = tenBits ? (x % 2 == 0 ? 0x00 : 0x02) : p == 3 ? 255 : 128;
            }
        }
    }
    return frame;
}

// Formats libyuv cannot turn are turned as 32-bit RGB: bgr0 for opaque frames, so that an opaque
// picture stays opaque, bgra only where the frame has alpha.
TEST_F(Pictures, TurningKeepsAnOpaqueFrameOpaque)
{
    struct Case {
        Ostrind::PixFmt format;
        Orientation orientation;
        Ostrind::PixFmt expected;
    };
    const Case cases[] = {
        {Ostrind::PIX_FMT_YUV422P10LE, {90, false}, Ostrind::PIX_FMT_BGR0},
        {Ostrind::PIX_FMT_YUV422P10LE, {270, true}, Ostrind::PIX_FMT_BGR0},
        {Ostrind::PIX_FMT_YUVA422P, {90, false}, Ostrind::PIX_FMT_BGRA},
        {Ostrind::PIX_FMT_YUYV422, {90, true}, Ostrind::PIX_FMT_BGR0},
        // libyuv turns these as they are.
        {Ostrind::PIX_FMT_YUV420P, {90, false}, Ostrind::PIX_FMT_YUV420P},
        {Ostrind::PIX_FMT_YUV444P10LE, {90, false}, Ostrind::PIX_FMT_YUV444P10LE},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(Ostrind::GetPixFmtName(c.format)) + " by " +
                                  std::to_string(c.orientation.clockwise) + (c.orientation.flip ? " mirrored" : "");
        PictureOptions options;
        options.orientation = c.orientation;
        const FramePtr picture = Ostrind::Av::ToPicture(FlatFrame(c.format, 64, 48), options);
        EXPECT_EQ(picture->GetPixelFormat(), c.expected) << label;
        EXPECT_EQ(picture->GetFrameInfo().width, 48u) << label;
        EXPECT_EQ(picture->GetFrameInfo().height, 64u) << label;
    }
}

// Fitting: the longest side at most the box's, square pixels, never grown; shrinking averages.
TEST_F(Pictures, FitShrinksToSquarePixelsInTheBox)
{
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t aspectNum;
        std::uint32_t aspectDen;
        int clockwise;
        std::uint32_t fit;
        std::uint32_t expectedWidth;
        std::uint32_t expectedHeight;
    };
    const Case cases[] = {
        {1920, 1080, 1, 1, 0, 256, 256, 144},
        {1920, 1080, 1, 1, 90, 256, 144, 256},
        // PAL 16:15 pixels show 768 × 576.
        {720, 576, 16, 15, 0, 256, 256, 192},
        // Anamorphic and already small: widened to its shown shape, not grown past it.
        {100, 80, 2, 1, 0, 256, 200, 80},
        {64, 48, 1, 1, 0, 256, 64, 48},
        {64, 48, 1, 1, 0, 0, 64, 48},
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                                  std::to_string(c.aspectNum) + ":" + std::to_string(c.aspectDen) + " turned " +
                                  std::to_string(c.clockwise) + " into " + std::to_string(c.fit);
        for (const Ostrind::PixFmt format : {Ostrind::PIX_FMT_YUV420P, Ostrind::PIX_FMT_BGR0}) {
            const FramePtr frame = Ostrind::Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
                Conf::kSrgb, format, Conf::FrameInfo(c.width, c.height, c.aspectNum, c.aspectDen));
            // Left half black, right half white: shrinking keeps both and a grey between.
            for (std::size_t p = 0; p < frame->GetPlaneCount(); ++p) {
                const auto plane = frame->GetPlane(p);
                for (std::uint64_t row = 0; row < plane.rows; ++row) {
                    std::uint8_t* line = plane.data + static_cast<std::ptrdiff_t>(row) * plane.stride;
                    for (std::uint64_t x = 0; x < plane.rowBytes; ++x) {
                        const bool right = 2 * x >= plane.rowBytes;
                        line[x] = format == Ostrind::PIX_FMT_BGR0 ? (right ? 255 : 0)
                                  : p == 0                        ? (right ? 235 : 16)
                                                                  : 128;
                    }
                }
            }
            PictureOptions options;
            options.orientation = Orientation{c.clockwise, false};
            options.fitLongestSide = c.fit;
            const FramePtr picture = Ostrind::Av::ToPicture(frame, options);
            const Conf::FrameInfo& info = picture->GetFrameInfo();
            EXPECT_EQ(info.width, c.expectedWidth) << label;
            EXPECT_EQ(info.height, c.expectedHeight) << label;
            EXPECT_EQ(info.aspectNum, info.aspectDen) << label;
            if (c.clockwise == 0 && picture->GetPixelFormat() == Ostrind::PIX_FMT_BGR0) {
                EXPECT_LE(Distance(PixelAt(*picture, 0, info.height / 2), Rgb{0, 0, 0}), 2) << label;
                EXPECT_LE(Distance(PixelAt(*picture, info.width - 1, info.height / 2), Rgb{255, 255, 255}), 2) << label;
            }
        }
    }
}

// Interlaced frames come out one frame late, every one of them, in order and deinterlaced;
// progressive frames at once; keepFields leaves the fields and the delay out.
TEST_F(Pictures, StreamGivesEveryFrameOnceInOrder)
{
    struct Case {
        const char* label;
        bool interlaced;
        bool keepFields;
        std::size_t heldBack;
    };
    const Case cases[] = {
        {"progressive", false, false, 0},
        {"interlaced", true, false, 1},
        {"interlaced, fields kept", true, true, 0},
    };
    for (const Case& c : cases) {
        VideoRecipe recipe;
        recipe.width = 96;
        recipe.height = 64;
        recipe.frames = 6;
        recipe.interlaced = c.interlaced;
        VideoReader reader(Make(c.interlaced ? "interlaced.mkv" : "progressive.mkv", recipe));
        PictureOptions options;
        options.keepFields = c.keepFields;
        PictureStream stream(options);
        std::vector<double> times;
        std::size_t pushed = 0;
        while (const std::optional<DecodedFrame> decoded = reader.Next()) {
            ++pushed;
            for (const DecodedFrame& picture : stream.Push(*decoded)) {
                times.push_back(picture.time);
                EXPECT_EQ(picture.frame->GetColorSpace(), Conf::kSrgb) << c.label;
                EXPECT_EQ(picture.orientation, Orientation{}) << c.label;
            }
            EXPECT_EQ(times.size() + c.heldBack, pushed) << c.label;
        }
        for (const DecodedFrame& picture : stream.Flush()) {
            times.push_back(picture.time);
        }
        ASSERT_EQ(times.size(), 6u) << c.label;
        for (std::size_t i = 0; i < times.size(); ++i) {
            EXPECT_NEAR(times[i], static_cast<double>(i) / recipe.fps, 1e-6) << c.label;
        }
        EXPECT_TRUE(stream.Flush().empty()) << c.label;
    }
}

// A pixel's brightness: green of bgr0, luma of 8-bit YUV.
int Level(const Ostrind::Proc::IDataVideo& picture, std::uint32_t x, std::uint32_t y)
{
    if (picture.GetPixelFormat() == Ostrind::PIX_FMT_BGR0) {
        return PixelAt(picture, x, y).g;
    }
    const auto luma = picture.GetPlane(0);
    return luma.data[static_cast<std::ptrdiff_t>(y) * luma.stride + x];
}

// A thumbnail of interlaced video, fitted to no more lines than a field has, is its first field:
// out of its own Push, the moving edge sharp where that field has it (weaving both fields, or
// blending them, leaves a grey column beside it), and the bars' colours those of the same frame
// with its fields kept, the matrix settled by the whole frame's size (the field of the 1024 × 608
// clip is an SD size, which would make it BT.601). Narrow pixels (1:2) make the fit shrink the
// lines 4:1 and leave a field's lines as they are, so the edge falls on a pixel boundary.
TEST_F(Pictures, FittedInterlacedFramesAreTheirFirstField)
{
    struct Case {
        const char* label;
        int width;
        int height;
        int barsMatrix;
        std::uint32_t fit;
        bool oneField;
    };
    const Case cases[] = {
        {"sd, a field's lines", 192, 128, Conf::Matrix::SMPTE170M, 64, true},
        {"sd, fewer lines", 192, 128, Conf::Matrix::SMPTE170M, 40, true},
        {"untagged hd", 1024, 608, Conf::Matrix::BT709, 304, true},
        {"sd, more lines than a field", 192, 128, Conf::Matrix::SMPTE170M, 80, false},
    };
    for (const Case& c : cases) {
        VideoRecipe recipe;
        recipe.width = c.width;
        recipe.height = c.height;
        recipe.sarNum = 1;
        recipe.sarDen = 2;
        recipe.frames = 3;
        recipe.interlaced = true;
        recipe.barsMatrix = c.barsMatrix;
        VideoReader reader(Make("interlaced.mkv", recipe));
        PictureOptions options;
        options.fitLongestSide = c.fit;
        PictureOptions kept = options;
        kept.keepFields = true;
        PictureStream stream(options);
        std::vector<DecodedFrame> pictures;
        std::vector<FramePtr> woven;
        while (const std::optional<DecodedFrame> decoded = reader.Next()) {
            woven.push_back(Ostrind::Av::ToPicture(decoded->frame, kept));
            for (DecodedFrame& picture : stream.Push(*decoded)) {
                pictures.push_back(std::move(picture));
            }
            EXPECT_EQ(pictures.size() + (c.oneField ? 0 : 1), woven.size()) << c.label;
        }
        for (DecodedFrame& picture : stream.Flush()) {
            pictures.push_back(std::move(picture));
        }
        ASSERT_EQ(pictures.size(), woven.size()) << c.label;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const std::string label = std::string(c.label) + ", frame " + std::to_string(i);
            const Ostrind::Proc::IDataVideo& picture = *pictures[i].frame;
            const Conf::FrameInfo& info = picture.GetFrameInfo();
            ASSERT_EQ(info.width, woven[i]->GetFrameInfo().width) << label;
            ASSERT_EQ(info.height, woven[i]->GetFrameInfo().height) << label;
            EXPECT_EQ(info.aspectNum, info.aspectDen) << label;
            // The same colours (an SD frame's picture is bgr0, an HD one's stays BT.709 YUV as
            // coded: a matrix settled by the field's size would make it bgr0 of BT.601's colours).
            ASSERT_EQ(picture.GetPixelFormat(), woven[i]->GetPixelFormat()) << label;
            int worst = 0;
            for (std::size_t p = 0; p < picture.GetPlaneCount(); ++p) {
                const auto plane = picture.GetPlane(p);
                const auto other = woven[i]->GetPlane(p);
                for (std::uint64_t y = plane.rows * 3 / 4 + 2; y < plane.rows; ++y) {
                    for (std::uint64_t x = 0; x < plane.rowBytes; ++x) {
                        worst = std::max(worst,
                                         std::abs(plane.data[y * plane.stride + x] - other.data[y * other.stride + x]));
                    }
                }
            }
            EXPECT_LE(worst, 3) << label;
            if (!c.oneField || c.fit != info.height || info.height * 2 != static_cast<std::uint32_t>(c.height)) {
                continue;
            }
            // Shrunk 4:1 across: the first field's edge falls between pixels, with nothing grey.
            const std::uint32_t edge = static_cast<std::uint32_t>(PreviewTest::FieldEdge(static_cast<int>(i), 0)) *
                                       info.width / static_cast<std::uint32_t>(c.width);
            for (std::uint32_t y = 0; y + 2 < info.height * 3 / 4; ++y) {
                const int white = Level(picture, 0, y);
                const int black = Level(picture, info.width - 1, y);
                ASSERT_GT(white - black, 128) << label;
                for (std::uint32_t x = 0; x < info.width; ++x) {
                    ASSERT_LE(std::abs(Level(picture, x, y) - (x < edge ? white : black)), 8)
                        << label << " at " << x << "," << y << " (edge at " << edge << ")";
                }
            }
        }
    }
}

TEST_F(Pictures, RefusesWhatItCannotTake)
{
    EXPECT_THROW(Ostrind::Av::ToPicture(nullptr), std::invalid_argument);
    PictureOptions options;
    options.orientation = Orientation{45, false};
    EXPECT_THROW(Ostrind::Av::ToPicture(FlatFrame(Ostrind::PIX_FMT_YUV420P, 16, 16), options), std::invalid_argument);
    PictureStream stream;
    EXPECT_THROW(stream.Push(FramePtr()), std::invalid_argument);
    EXPECT_THROW(stream.Push(DecodedFrame{}), std::invalid_argument);
}

// The key frame at or before a time: where a seek lands, flagged so, and never after the time.
TEST_F(Pictures, KeyFrameAtIsTheKeyFrameAtOrBefore)
{
    VideoRecipe recipe;
    recipe.width = 96;
    recipe.height = 64;
    recipe.codec = "mpeg4";
    recipe.container = "mp4";
    recipe.frames = 40;
    recipe.gopSize = 8;
    recipe.maxBFrames = 2;
    VideoReader reader(Make("groups.mp4", recipe));
    // Where the encoder put its key frames, as the frames read in order say.
    std::vector<double> keys;
    double last = 0;
    while (const std::optional<DecodedFrame> frame = reader.Next()) {
        if (frame->keyFrame) {
            keys.push_back(frame->time);
        }
        EXPECT_NEAR(frame->duration, 0.04, 1e-6) << frame->time;
        last = frame->time;
    }
    ASSERT_GE(keys.size(), 3u);
    // On key frames, between them, before the last and past the end, back and forth.
    const double times[] = {0, keys[1], keys[1] + 0.05, keys[2] - 0.01, 0.01, keys.back() + 0.1, keys[1] - 0.01, 99};
    for (const double seconds : times) {
        double expected = 0;
        for (const double key : keys) {
            if (key <= seconds + 1e-9) {
                expected = key;
            }
        }
        const DecodedFrame frame = reader.KeyFrameAt(seconds);
        EXPECT_NEAR(frame.time, expected, 1e-6) << seconds;
        EXPECT_TRUE(frame.keyFrame) << seconds;
        // Next goes on after it.
        const std::optional<DecodedFrame> next = reader.Next();
        if (expected < last) {
            ASSERT_TRUE(next) << seconds;
            EXPECT_NEAR(next->time, expected + 0.04, 1e-6) << seconds;
        }
    }
    EXPECT_THROW(reader.KeyFrameAt(-1), std::invalid_argument);
}

// The stills step over the flat frames a video starts with; the exact one from a tenth of the way
// in, the fast one from the key frame before it.
TEST_F(Pictures, StillsSkipFlatFrames)
{
    struct Case {
        const char* label;
        int flatFrames;
        double still;
        double thumbnail;
    };
    // 50 frames at 25 a second, a key frame every 4: a tenth in is frame 5, its key frame 4.
    const Case cases[] = {
        {"nothing flat", 0, 0.2, 0.16},
        {"flat start", 12, 12 / 25.0, 12 / 25.0},
        {"flat to the tenth", 5, 0.2, 0.2},
        // Nothing to choose from: the first frame looked at, its picture made before the look.
        {"all flat", 50, 0.2, 0.16},
    };
    for (const Case& c : cases) {
        VideoRecipe recipe;
        recipe.width = 96;
        recipe.height = 64;
        recipe.frames = 50;
        recipe.gopSize = 4;
        recipe.flatFrames = c.flatFrames;
        const std::string path = Make("still.mkv", recipe);
        {
            VideoReader reader(path);
            const DecodedFrame still = Ostrind::Av::RepresentativeStill(reader);
            EXPECT_NEAR(still.time, c.still, 1e-6) << c.label;
            EXPECT_EQ(Ostrind::Av::NearlyFlat(*still.frame), c.flatFrames == recipe.frames) << c.label;
        }
        VideoReader reader(path, Ostrind::Av::ThumbnailReaderOptions());
        PictureOptions options;
        options.fitLongestSide = 32;
        const DecodedFrame thumbnail = Ostrind::Av::Thumbnail(reader, options);
        EXPECT_NEAR(thumbnail.time, c.thumbnail, 1e-6) << c.label;
        EXPECT_EQ(thumbnail.frame->GetFrameInfo().width, 32u) << c.label;
        EXPECT_EQ(thumbnail.frame->GetFrameInfo().height, 21u) << c.label;
    }
}

} // namespace
