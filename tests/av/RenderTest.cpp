// SPDX-License-Identifier: MIT
// The last step to the screen (Render) and every fitted picture the layer makes: the full picture
// made small, in the shape it is shown at.
#include "TestVideo.h"

#include <Ostrind/Av/Deinterlace.h>
#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Av/Picture.h>
#include <Ostrind/Av/Still.h>
#include <Ostrind/Av/VideoReader.h>
#include <Ostrind/Framework.h>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;
using Ostrind::Av::PictureOptions;
using Ostrind::Av::RenderFormat;
using PreviewTest::VideoRecipe;
namespace Av = Ostrind::Av;
namespace Conf = Ostrind::Conf;

// An RGB picture as doubles, channel-interleaved, whatever its packed layout.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<double> values;
};

RgbImage ReadRgb(const Ostrind::Proc::IDataVideo& picture)
{
    const Ostrind::PixFmt format = picture.GetPixelFormat();
    int r = 0;
    int g = 1;
    int b = 2;
    int step = 3;
    switch (format) {
    case Ostrind::PIX_FMT_RGB24:
        break;
    case Ostrind::PIX_FMT_BGR0:
    case Ostrind::PIX_FMT_BGRA:
        r = 2, b = 0, step = 4;
        break;
    case Ostrind::PIX_FMT_RGBA:
    case Ostrind::PIX_FMT_RGB0:
        step = 4;
        break;
    default:
        ADD_FAILURE() << "a picture in format " << format;
        return {};
    }
    RgbImage image;
    image.width = picture.GetFrameInfo().width;
    image.height = picture.GetFrameInfo().height;
    image.values.reserve(std::size_t{image.width} * image.height * 3);
    const auto plane = picture.GetPlane(0);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = plane.data + static_cast<std::ptrdiff_t>(y) * plane.stride;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            image.values.push_back(row[x * step + r]);
            image.values.push_back(row[x * step + g]);
            image.values.push_back(row[x * step + b]);
        }
    }
    return image;
}

// One side of an exact area average: each target sample the mean of the source span it covers,
// partly covered samples weighted by the part.
std::vector<double> AreaAlong(const std::vector<double>& source, std::uint32_t from, std::uint32_t to,
                              std::uint32_t lines, bool across)
{
    std::vector<double> target(std::size_t{to} * lines * 3);
    const double span = static_cast<double>(from) / to;
    for (std::uint32_t line = 0; line < lines; ++line) {
        for (std::uint32_t t = 0; t < to; ++t) {
            const double begin = t * span;
            const double end = begin + span;
            double sums[3] = {};
            for (auto s = static_cast<std::uint32_t>(begin); s < from && s < end; ++s) {
                const double weight = std::min<double>(end, s + 1) - std::max<double>(begin, s);
                const std::size_t at =
                    across ? (std::size_t{line} * from + s) * 3 : (std::size_t{s} * lines + line) * 3;
                for (int c = 0; c < 3; ++c) {
                    sums[c] += weight * source[at + c];
                }
            }
            const std::size_t out = across ? (std::size_t{line} * to + t) * 3 : (std::size_t{t} * lines + line) * 3;
            for (int c = 0; c < 3; ++c) {
                target[out + c] = sums[c] / span;
            }
        }
    }
    return target;
}

RgbImage AreaDownscale(const RgbImage& image, std::uint32_t width, std::uint32_t height)
{
    RgbImage small;
    small.width = width;
    small.height = height;
    small.values =
        AreaAlong(AreaAlong(image.values, image.width, width, image.height, true), image.height, height, width, false);
    return small;
}

double Psnr(const RgbImage& a, const RgbImage& b)
{
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.values.size() != b.values.size() || a.values.empty()) {
        return 0;
    }
    double squares = 0;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const double difference = a.values[i] - b.values[i];
        squares += difference * difference;
    }
    const double mean = squares / static_cast<double>(a.values.size());
    return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

std::array<std::int32_t, 9> Rotation(double degrees)
{
    std::array<std::int32_t, 9> matrix{};
    av_display_rotation_set(matrix.data(), degrees);
    return matrix;
}

struct Clip {
    const char* name;
    VideoRecipe recipe;
};

VideoRecipe Recipe(int width, int height, const char* pixelFormat = "yuv420p")
{
    VideoRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.pixelFormat = pixelFormat;
    recipe.frames = 2;
    recipe.gopSize = 1;
    return recipe;
}

std::vector<Clip> Clips()
{
    std::vector<Clip> clips;
    VideoRecipe phone = Recipe(1080, 2400);
    phone.matrix = Conf::Matrix::BT709;
    phone.primaries = Conf::Primaries::BT709;
    phone.transfer = Conf::Transfer::BT709;
    phone.barsMatrix = Conf::Matrix::BT709;
    clips.push_back({"portrait_1080x2400", phone});
    VideoRecipe turned = Recipe(2400, 1080);
    turned.container = "mp4";
    turned.codec = "libx264";
    turned.codecOptions = "preset=ultrafast,qp=0";
    turned.barsMatrix = Conf::Matrix::BT709;
    turned.matrix = Conf::Matrix::BT709;
    turned.displayMatrix = Rotation(90);
    clips.push_back({"phone_turned", turned});
    VideoRecipe hd = Recipe(1920, 1080);
    hd.barsMatrix = Conf::Matrix::BT709;
    clips.push_back({"hd_untagged", hd});
    VideoRecipe pal = Recipe(720, 576, "yuv422p");
    pal.sarNum = 16;
    pal.sarDen = 15;
    pal.interlaced = true;
    pal.matrix = Conf::Matrix::SMPTE170M;
    clips.push_back({"pal_576i", pal});
    VideoRecipe pq = Recipe(3840, 2160, "yuv420p10le");
    pq.primaries = Conf::Primaries::BT2020;
    pq.transfer = Conf::Transfer::PQ;
    pq.matrix = Conf::Matrix::BT2020NCL;
    pq.barsMatrix = Conf::Matrix::BT709;
    pq.frames = 1;
    pq.maxContentLight = 1000;
    clips.push_back({"uhd_pq", pq});
    return clips;
}

class FittedPictures : public ::testing::TestWithParam<Clip> {
protected:
    std::string Make(const Clip& clip) const
    {
        const QString path = m_dir.filePath(QString::fromLatin1(clip.name) + QStringLiteral(".video"));
        EXPECT_EQ(PreviewTest::WriteTestVideo(path, clip.recipe), "") << clip.name;
        return QFile::encodeName(path).toStdString();
    }

    QTemporaryDir m_dir;
};

constexpr std::uint32_t kFit = 256;
constexpr RenderFormat kRgb{Ostrind::PIX_FMT_RGB24, Ostrind::PIX_FMT_RGBA};

// Every road to a fitted picture, against the full picture area-averaged to the same size: within
// 40 dB, so that no edge has a colour that no mix of its sides gives and no edge spreads.
// The full picture of the frame at `seconds`, upright; an interlaced frame deinterlaced with the
// frame after it. `guessed`, when given, tells whether the deinterlacer had to do without one
// (the last frame), so that its moving parts are its guess, not the picture.
RgbImage FullPicture(const std::string& path, double seconds, bool* guessed = nullptr)
{
    Av::VideoReader reader(path);
    const Av::DecodedFrame decoded = reader.FrameAt(seconds);
    Av::PictureStream stream;
    std::vector<Av::DecodedFrame> shown = stream.Push(decoded);
    if (shown.empty()) {
        const std::optional<Av::DecodedFrame> after = reader.Next();
        shown = after ? stream.Push(*after) : stream.Flush();
        if (guessed != nullptr) {
            *guessed = !after;
        }
    }
    EXPECT_FALSE(shown.empty());
    return shown.empty() ? RgbImage{} : ReadRgb(*Av::Render(shown.front().frame, kRgb));
}

TEST_P(FittedPictures, AreTheFullPictureMadeSmall)
{
    const Clip& clip = GetParam();
    const std::string path = Make(clip);
    Av::VideoReader reader(path);
    const Av::DecodedFrame decoded = reader.FrameAt(0);
    PictureOptions fitted;
    fitted.fitLongestSide = kFit;

    struct Road {
        std::string name;
        FramePtr picture;
        double time = 0;
    };
    std::vector<Road> roads;
    // The decoded frame (these do not deinterlace), and the picture already made (upright,
    // progressive) fitted afterwards.
    PictureOptions turned = fitted;
    turned.orientation = decoded.orientation;
    if (!Av::IsInterlaced(*decoded.frame)) {
        roads.push_back({"Render", Av::Render(decoded.frame, kRgb, turned)});
        roads.push_back({"ToPicture", Av::ToPicture(decoded.frame, turned)});
    }
    {
        Av::PictureStream stream;
        std::vector<Av::DecodedFrame> shown = stream.Push(decoded);
        if (shown.empty()) {
            Av::VideoReader again(path);
            again.FrameAt(0);
            shown = stream.Push(again.Next().value());
        }
        ASSERT_FALSE(shown.empty());
        roads.push_back({"Render of the picture", Av::Render(shown.front().frame, kRgb, fitted)});
    }
    {
        Av::PictureStream stream(fitted);
        std::vector<Av::DecodedFrame> pictures = stream.Push(decoded);
        if (pictures.empty()) {
            pictures = stream.Flush();
        }
        ASSERT_FALSE(pictures.empty());
        roads.push_back({"PictureStream", pictures.front().frame});
    }
    {
        Av::VideoReader again(path);
        const Av::DecodedFrame thumbnail = Av::Thumbnail(again, fitted);
        roads.push_back({"Thumbnail", thumbnail.frame, thumbnail.time});
    }
    for (const Road& road : roads) {
        bool guessed = false;
        const RgbImage whole = FullPicture(path, road.time, &guessed);
        if (guessed) {
            // A still of the last frame, fitted from one field: bwdif has no frame after it to
            // compare with.
            continue;
        }
        const RgbImage small = ReadRgb(*road.picture);
        ASSERT_LE(std::max(small.width, small.height), kFit) << road.name;
        const RgbImage reference = AreaDownscale(whole, small.width, small.height);
        // The shape is the full picture's, to within a pixel's rounding.
        EXPECT_NEAR(static_cast<double>(small.width) / small.height, static_cast<double>(whole.width) / whole.height,
                    1.0 / std::min(small.width, small.height))
            << road.name;
        EXPECT_GE(Psnr(small, reference), 40.0)
            << road.name << ", " << small.width << " x " << small.height << ", frame at " << road.time;
    }
}

// Palettised video (PNG in Matroska, MS RLE, Smacker) is fitted as any other: its colours are made
// first, then shrunk.
TEST(Render, FitsPalettisedFrames)
{
    AVFrame* raw = av_frame_alloc();
    ASSERT_NE(raw, nullptr);
    const std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(raw, [](AVFrame* f) { av_frame_free(&f); });
    frame->format = AV_PIX_FMT_PAL8;
    frame->width = 320;
    frame->height = 240;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    // Eight opaque bars, 40 pixels each.
    constexpr std::uint32_t kBars[8] = {0xffbfbfbf, 0xffbfbf00, 0xff00bfbf, 0xff00bf00,
                                        0xffbf00bf, 0xffbf0000, 0xff0000bf, 0xff000000};
    auto* palette = reinterpret_cast<std::uint32_t*>(frame->data[1]);
    std::fill_n(palette, 256, 0xff000000);
    std::copy(std::begin(kBars), std::end(kBars), palette);
    for (int y = 0; y < frame->height; ++y) {
        for (int x = 0; x < frame->width; ++x) {
            frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(x / 40);
        }
    }
    const FramePtr wrapped = Av::WrapFrame(*frame);
    const RgbImage whole = ReadRgb(*Av::Render(wrapped, kRgb));
    PictureOptions fitted;
    fitted.fitLongestSide = 64;
    const FramePtr small = Av::Render(wrapped, kRgb, fitted);
    // Opaque palette: no alpha channel.
    EXPECT_EQ(small->GetPixelFormat(), Ostrind::PIX_FMT_RGB24);
    const RgbImage smallRgb = ReadRgb(*small);
    EXPECT_EQ(smallRgb.width, 64u);
    EXPECT_EQ(smallRgb.height, 48u);
    EXPECT_GE(Psnr(smallRgb, AreaDownscale(whole, 64, 48)), 40.0);
    // The third bar, cyan.
    EXPECT_NEAR(smallRgb.values[(10 * 64 + 20) * 3 + 1], 0xbf, 1);
    EXPECT_NEAR(smallRgb.values[(10 * 64 + 20) * 3 + 0], 0, 1);
}

// A thumbnail of an interlaced frame made from one field: each field line stands where it was in
// the frame (the top field's on the even lines, the bottom's on the odd), not shifted by half a line.
class FieldThumbnails : public ::testing::TestWithParam<bool> {};

TEST_P(FieldThumbnails, StandWhereTheirLinesWere)
{
    const bool topFirst = GetParam();
    AVFrame* raw = av_frame_alloc();
    ASSERT_NE(raw, nullptr);
    const std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(raw, [](AVFrame* f) { av_frame_free(&f); });
    frame->format = AV_PIX_FMT_YUVJ444P;
    frame->width = 720;
    frame->height = 576;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    // Still, so that the woven frame is the picture: luma rising and falling by 15 levels a line,
    // which a field shifted by half a line misses by 7 levels on every line.
    for (int y = 0; y < frame->height; ++y) {
        const int phase = y % 34;
        std::fill_n(frame->data[0] + y * frame->linesize[0], frame->width, 15 * (phase < 17 ? phase : 34 - phase));
        std::fill_n(frame->data[1] + y * frame->linesize[1], frame->width, 128);
        std::fill_n(frame->data[2] + y * frame->linesize[2], frame->width, 128);
    }
    const RgbImage whole = ReadRgb(*Av::Render(Av::WrapFrame(*frame), kRgb));
    frame->interlaced_frame = 1;
    frame->top_field_first = topFirst ? 1 : 0;
    PictureOptions fitted;
    fitted.fitLongestSide = 240;
    Av::PictureStream stream(fitted);
    const std::vector<FramePtr> pictures = stream.Push(Av::WrapFrame(*frame));
    ASSERT_EQ(pictures.size(), 1u);
    const RgbImage small = ReadRgb(*pictures.front());
    EXPECT_GE(Psnr(small, AreaDownscale(whole, small.width, small.height)), 40.0);
}

INSTANTIATE_TEST_SUITE_P(TopAndBottomFirst, FieldThumbnails, ::testing::Bool());

INSTANTIATE_TEST_SUITE_P(EveryRoad, FittedPictures, ::testing::ValuesIn(Clips()),
                         [](const ::testing::TestParamInfo<Clip>& info) { return std::string(info.param.name); });

// A frame of the framework's factory, filled with one grey, at a size and pixel aspect ratio.
FramePtr GreyFrame(std::uint32_t width, std::uint32_t height, std::uint32_t aspectNum, std::uint32_t aspectDen)
{
    const auto factory = Ostrind::Core::CoreManager::Instance().GetFrameFactory();
    FramePtr frame = factory->CreateDataVideo(Conf::kSrgb, Ostrind::PIX_FMT_GRAY8,
                                              Conf::FrameInfo(width, height, aspectNum, aspectDen));
    auto plane = frame->GetPlane(0);
    for (std::uint32_t y = 0; y < plane.rows; ++y) {
        std::fill_n(plane.data + static_cast<std::ptrdiff_t>(y) * plane.stride, plane.rowBytes, 128);
    }
    return frame;
}

struct Shape {
    std::uint32_t width, height, aspectNum, aspectDen, fit;
    std::uint32_t shownWidth, shownHeight;
};

// A fit takes the shown size, as without a fit, and shrinks it into its box.
class Shapes : public ::testing::TestWithParam<Shape> {};

TEST_P(Shapes, FitTheShownSizeIntoTheBox)
{
    const Shape& shape = GetParam();
    const Conf::FrameInfo info(shape.width, shape.height, shape.aspectNum, shape.aspectDen);
    const Conf::FrameInfo fitted = Av::FittedSize(info, shape.fit);
    EXPECT_EQ(fitted.width, shape.shownWidth);
    EXPECT_EQ(fitted.height, shape.shownHeight);
    EXPECT_EQ(fitted.aspectNum, 1u);
    EXPECT_EQ(fitted.aspectDen, 1u);
    PictureOptions options;
    options.fitLongestSide = shape.fit;
    const FramePtr picture =
        Av::Render(GreyFrame(shape.width, shape.height, shape.aspectNum, shape.aspectDen), kRgb, options);
    EXPECT_EQ(picture->GetFrameInfo().width, shape.shownWidth);
    EXPECT_EQ(picture->GetFrameInfo().height, shape.shownHeight);
    EXPECT_EQ(picture->GetPixelFormat(), Ostrind::PIX_FMT_RGB24);
}

INSTANTIATE_TEST_SUITE_P(AsShown, Shapes,
                         ::testing::Values(Shape{720, 480, 10, 11, 1000, 720, 528},
                                           Shape{720, 480, 10, 11, 0, 720, 528}, Shape{720, 480, 10, 11, 264, 264, 194},
                                           Shape{64, 1, 1, 64, 256, 64, 64}, Shape{64, 1, 1, 64, 0, 64, 64},
                                           Shape{1000, 3, 1, 333, 0, 1000, 1000}, Shape{1000, 3, 1, 333, 100, 100, 100},
                                           Shape{720, 576, 12, 11, 1000, 786, 576},
                                           Shape{720, 576, 12, 11, 0, 786, 576}, Shape{720, 576, 16, 15, 256, 256, 192},
                                           Shape{1920, 1080, 1, 1, 256, 256, 144}, Shape{5000, 2, 1, 1, 100, 100, 1},
                                           Shape{16, 16, 0, 1, 0, 16, 16}));

// What the layer assumed reaches the innermost scope of the thread that called it, and no other.
TEST(AssumptionScope, TellsTheInnermostScopeOfItsThread)
{
    std::vector<std::string> outer;
    std::vector<std::string> inner;
    Av::AssumptionScope::Tell("before any scope");
    {
        const Av::AssumptionScope outerScope([&](const std::string& line) { outer.push_back(line); });
        Av::AssumptionScope::Tell("one");
        {
            const Av::AssumptionScope innerScope([&](const std::string& line) { inner.push_back(line); });
            Av::AssumptionScope::Tell("two");
            std::thread([] { Av::AssumptionScope::Tell("elsewhere"); }).join();
        }
        Av::AssumptionScope::Tell("three");
    }
    Av::AssumptionScope::Tell("after");
    EXPECT_EQ(outer, (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(inner, (std::vector<std::string>{"two"}));
}

// The roads that settle a frame's matrix before its colours are made (a thumbnail from one field, a
// large HDR frame halved first) still say what settling a matrix it cannot decode assumed.
TEST(AssumptionScope, IsToldOnEveryFittedRoad)
{
    struct Case {
        const char* name;
        int width, height;
        AVPixelFormat format;
        AVColorTransferCharacteristic transfer;
        bool interlaced;
    };
    const Case cases[] = {
        {"one field", 720, 576, AV_PIX_FMT_YUV420P, AVCOL_TRC_BT709, true},
        {"halved HDR", 3840, 2160, AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_SMPTE2084, false},
    };
    for (const Case& c : cases) {
        AVFrame* raw = av_frame_alloc();
        ASSERT_NE(raw, nullptr);
        const std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(raw, [](AVFrame* f) { av_frame_free(&f); });
        frame->format = c.format;
        frame->width = c.width;
        frame->height = c.height;
        ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? c.height : c.height / 2;
            std::fill_n(frame->data[plane], static_cast<std::size_t>(frame->linesize[plane]) * rows, 0x40);
        }
        frame->colorspace = AVCOL_SPC_SMPTE2085;
        frame->color_trc = c.transfer;
        frame->color_primaries = c.transfer == AVCOL_TRC_SMPTE2084 ? AVCOL_PRI_BT2020 : AVCOL_PRI_BT709;
        frame->interlaced_frame = c.interlaced ? 1 : 0;
        std::vector<std::string> lines;
        const Av::AssumptionScope scope([&lines](const std::string& line) { lines.push_back(line); });
        PictureOptions fitted;
        fitted.fitLongestSide = 160;
        const std::vector<FramePtr> pictures = Av::PictureStream(fitted).Push(Av::WrapFrame(*frame));
        ASSERT_EQ(pictures.size(), 1u) << c.name;
        EXPECT_EQ(std::max(pictures.front()->GetFrameInfo().width, pictures.front()->GetFrameInfo().height), 160u);
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_NE(lines.front().find("matrix 11"), std::string::npos) << lines.front();
    }
}

struct BandCase {
    const char* name;
    AVPixelFormat format;
    int width;
    int height;
    std::uint32_t fit;
    AVColorRange range = AVCOL_RANGE_MPEG;
    AVColorSpace matrix = AVCOL_SPC_BT709;
};

// Render shrinks a frame a band of rows at a time where the heights allow (1080 to 144, 2160 to
// 144, 1080 to 192, 576 to 256), so that a thumbnail never holds the whole frame converted. The
// bytes are those of the whole frame converted and then shrunk, whatever rows the converter reads
// around a row: chroma subsampled by 2 and by 4 down, 10 bits in both layouts, biplanar, full
// range, BT.601, packed RGB; and where the heights share no factor, one band.
const BandCase kBandCases[] = {
    {"Yuv420p1080", AV_PIX_FMT_YUV420P, 1920, 1080, 256},
    {"Yuv420pOddWidth", AV_PIX_FMT_YUV420P, 1918, 1080, 256},
    {"Nv12Of720", AV_PIX_FMT_NV12, 1280, 720, 256},
    {"Yuv410p", AV_PIX_FMT_YUV410P, 1920, 1080, 256},
    {"Yuv422p10FullRange601", AV_PIX_FMT_YUV422P10LE, 1440, 1080, 256, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG},
    {"P010Of4k", AV_PIX_FMT_P010LE, 3840, 2160, 256},
    {"Yuv444pTall", AV_PIX_FMT_YUV444P, 1080, 1920, 128},
    {"Rgb24", AV_PIX_FMT_RGB24, 1920, 1080, 256},
    {"HeightsSharingNothing", AV_PIX_FMT_YUV420P, 1920, 1000, 256},
};

class BandedShrinks : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandedShrinks, GiveTheBytesOfTheWholeFrameShrunk)
{
    const BandCase& c = GetParam();
    AVFrame* raw = av_frame_alloc();
    ASSERT_NE(raw, nullptr);
    const std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(raw, [](AVFrame* f) { av_frame_free(&f); });
    frame->format = c.format;
    frame->width = c.width;
    frame->height = c.height;
    frame->color_range = c.range;
    frame->colorspace = c.matrix;
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    // Noise, every sample a valid value of its depth, so that any row read from the wrong place shows.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(c.format);
    const bool wide = descriptor->comp[0].depth > 8;
    std::uint32_t state = 12345;
    for (int plane = 0; plane < 4 && frame->data[plane] != nullptr; ++plane) {
        const bool chroma = plane > 0 && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) == 0;
        const int rows = chroma ? AV_CEIL_RSHIFT(c.height, descriptor->log2_chroma_h) : c.height;
        const int bytes = av_image_get_linesize(c.format, c.width, plane);
        for (int y = 0; y < rows; ++y) {
            std::uint8_t* row = frame->data[plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[plane];
            for (int x = 0; x < bytes; x += wide ? 2 : 1) {
                state = state * 1664525u + 1013904223u;
                if (wide) {
                    const auto value = static_cast<std::uint16_t>(
                        ((state >> 8) & ((1u << descriptor->comp[0].depth) - 1)) << descriptor->comp[0].shift);
                    row[x] = static_cast<std::uint8_t>(value & 0xff);
                    row[x + 1] = static_cast<std::uint8_t>(value >> 8);
                } else {
                    row[x] = static_cast<std::uint8_t>(state >> 24);
                }
            }
        }
    }
    const FramePtr wrapped = Av::WrapFrame(*frame);
    PictureOptions fitted;
    fitted.fitLongestSide = c.fit;
    const Conf::FrameInfo target = Av::FittedSize(wrapped->GetFrameInfo(), c.fit);
    for (const RenderFormat format : {kRgb, RenderFormat{Ostrind::PIX_FMT_BGR0, Ostrind::PIX_FMT_BGRA}}) {
        SCOPED_TRACE(format.opaque);
        const FramePtr whole = Ostrind::Proc::Resize(Ostrind::Proc::Convert(Av::ForDisplay(wrapped), {format.opaque}),
                                                     target, Ostrind::Proc::ResizeFilter::Box);
        const FramePtr banded = Av::Render(wrapped, format, fitted);
        ASSERT_EQ(banded->GetPixelFormat(), format.opaque);
        ASSERT_EQ(banded->GetFrameInfo().width, target.width);
        ASSERT_EQ(banded->GetFrameInfo().height, target.height);
        const auto a = static_cast<const Ostrind::Proc::IDataVideo&>(*whole).GetPlane(0);
        const auto b = static_cast<const Ostrind::Proc::IDataVideo&>(*banded).GetPlane(0);
        int differing = 0;
        for (std::uint32_t y = 0; y < target.height; ++y) {
            differing += std::memcmp(a.data + static_cast<std::ptrdiff_t>(y) * a.stride,
                                     b.data + static_cast<std::ptrdiff_t>(y) * b.stride, a.rowBytes) != 0;
        }
        EXPECT_EQ(differing, 0) << "rows of " << target.height;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BandedShrinks, ::testing::ValuesIn(kBandCases),
                         [](const ::testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

TEST(Render, RefusesFormatsThatAreNotPackedRgb)
{
    EXPECT_THROW(Av::Render(GreyFrame(4, 4, 1, 1), RenderFormat{Ostrind::PIX_FMT_YUV420P, Ostrind::PIX_FMT_RGBA}),
                 std::invalid_argument);
    EXPECT_THROW(Av::Render(nullptr, kRgb), std::invalid_argument);
    EXPECT_THROW(Av::ShownSize(Conf::FrameInfo(4'000'000'000u, 2, 3, 1)), std::invalid_argument);
}

} // namespace
