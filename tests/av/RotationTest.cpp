// SPDX-License-Identifier: MIT
#include "AvTestSupport.h"
#include "TestVideo.h"

#include <Ostrind/Av/Frame.h>
#include <Ostrind/Av/Rotation.h>
#include <Ostrind/Framework.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;
using Ostrind::Av::ApplyOrientation;
using Ostrind::Av::Orientation;
using Ostrind::Av::OrientationFromDisplayMatrix;
using testing::HasSubstr;

// Text for failure messages. The mirror is named second but happens first, so {270, true} reads
// "270 after a mirror".
std::string Label(Orientation orientation)
{
    return std::to_string(orientation.clockwise) + (orientation.flip ? " after a mirror" : "");
}

// FFmpeg's display matrix that turns a picture by `clockwise` degrees, then mirrors it.
std::array<std::int32_t, 9> DisplayMatrix(double clockwise, bool hflip, bool vflip)
{
    std::array<std::int32_t, 9> matrix{};
    // This call overwrites the whole matrix, so the flips have to come after it. The entries are
    // 16.16 fixed point: 65536 stands for 1.
    av_display_rotation_set(matrix.data(), clockwise);
    av_display_matrix_flip(matrix.data(), hflip ? 1 : 0, vflip ? 1 : 0);
    return matrix;
}

TEST(OrientationFromDisplayMatrix, QuarterTurnsAndMirrors)
{
    struct Case {
        double clockwise;
        bool hflip;
        bool vflip;
        // Written the other way round from the inputs: mirror first, then turn. Moving a
        // left-right mirror in front of a turn reverses the turn, so 90 with hflip is a mirror
        // followed by 270. A vflip alone is a left-right mirror followed by 180.
        Orientation expected;
    };
    // A turn, then a mirror of the turned picture (the flips act on the matrix's columns).
    const Case cases[] = {
        {0, false, false, {0, false}},     {90, false, false, {90, false}},    {180, false, false, {180, false}},
        {-90, false, false, {270, false}}, {-180, false, false, {180, false}}, {-270, false, false, {90, false}},
        {360, false, false, {0, false}},   {0, true, false, {0, true}},        {0, false, true, {180, true}},
        {0, true, true, {180, false}},     {90, true, false, {270, true}},     {-90, true, false, {90, true}},
        {180, true, false, {180, true}},   {-90, false, true, {270, true}},    {90, false, true, {90, true}},
    };
    for (const Case& c : cases) {
        const Orientation orientation = OrientationFromDisplayMatrix(DisplayMatrix(c.clockwise, c.hflip, c.vflip));
        EXPECT_EQ(orientation, c.expected)
            << c.clockwise << " hflip " << c.hflip << " vflip " << c.vflip << ": got " << Label(orientation);
    }
    // A matrix that also scales turns the same way.
    std::array<std::int32_t, 9> scaled = DisplayMatrix(-90, false, false);
    // For a quarter turn, entries 0 and 4 are zero and the whole turn sits in entries 1 and 3.
    // Doubling both therefore scales the picture evenly by two; doubling just one would stretch
    // it.
    scaled[1] *= 2;
    scaled[3] *= 2;
    EXPECT_EQ(OrientationFromDisplayMatrix(scaled), (Orientation{270, false}));
}

TEST(OrientationFromDisplayMatrix, RefusesOtherAnglesByName)
{
    struct Case {
        double clockwise;
        // Part of the exception's text. The message gives the size of the angle and puts its sign
        // into words, so -30 has to appear as "30 degrees counterclockwise".
        const char* named;
    };
    const Case cases[] = {
        {45, "45 degrees clockwise"}, {-30, "30 degrees counterclockwise"}, {91, "91 degrees clockwise"}};
    for (const Case& c : cases) {
        try {
            OrientationFromDisplayMatrix(DisplayMatrix(c.clockwise, false, false));
            // Without this line a call that returns normally would pass unnoticed. It records the
            // failure and lets the remaining angles run.
            ADD_FAILURE() << c.clockwise << ": no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.named));
        }
    }
    // The braces make a matrix of nine zeros, which sends every point to the same place and so has
    // no angle to name. It has to be refused here, while NearestOrientationFromDisplayMatrix
    // answers the same matrix with {0, false} and a note.
    EXPECT_THROW(OrientationFromDisplayMatrix({}), std::invalid_argument);
}

// The layer's own reading: the nearest of the eight for any matrix, with one line where that
// assumed something, none where the matrix is exactly one of them.
TEST(NearestOrientationFromDisplayMatrix, TakesTheNearestRightAngleAndSaysSo)
{
    struct Case {
        std::array<std::int32_t, 9> matrix;
        // The nearest turn with the mirror taken first. 46° is 44 away from 90 but 46 away from 0,
        // so it gives 90. A turn of 179° and then a mirror equals a mirror and then 179°
        // counterclockwise, which is nearest to 180; that is why the note for that case says
        // counterclockwise.
        Orientation expected;
        // Otherwise a part of the note, not all of it. The cases also bound the tolerance: 359.99°
        // must pass silently as 0°, while 359.9° must be reported as 0.1° counterclockwise.
        const char* assumed; // empty: nothing
    };
    std::array<std::int32_t, 9> scaled = DisplayMatrix(-90, false, false);
    scaled[1] *= 2;
    scaled[3] *= 2;
    const Case cases[] = {
        {DisplayMatrix(90, false, false), {90, false}, ""},
        {DisplayMatrix(-90, true, false), {90, true}, ""},
        {scaled, {270, false}, ""},
        // H.264's display orientation steps by 0.0055°: 1° and 359.99° are no right angle.
        {DisplayMatrix(1, false, false),
         {0, false},
         "rotated by 1° clockwise: shown turned by the nearest right angle, 0°"},
        {DisplayMatrix(359.9, false, false), {0, false}, "rotated by 0.1° counterclockwise"},
        {DisplayMatrix(359.99, false, false), {0, false}, ""},
        {DisplayMatrix(89, false, false), {90, false}, "nearest right angle, 90°"},
        {DisplayMatrix(46, false, false), {90, false}, "rotated by 46° clockwise"},
        {DisplayMatrix(179, true, false),
         {180, true},
         "mirrored and rotated by 179° counterclockwise: shown mirrored and turned"},
        {{65536, 65536, 0, 0, 65536, 0, 0, 0, 1 << 30}, {0, false}, "shears the picture (rows 1 1; 0 1)"},
        {{2 * 65536, 0, 0, 0, 65536, 0, 0, 0, 1 << 30}, {0, false}, "stretches the picture"},
        {{}, {0, false}, "onto a line or a point: shown as decoded"},
    };
    for (const Case& c : cases) {
        const Ostrind::Av::NearestOrientation nearest = Ostrind::Av::NearestOrientationFromDisplayMatrix(c.matrix);
        EXPECT_EQ(nearest.orientation, c.expected) << c.assumed << ": got " << Label(nearest.orientation);
        // HasSubstr finds an empty string in any text, so the silent cases need an exact
        // comparison or an unexpected note would go unseen.
        if (*c.assumed == '\0') {
            EXPECT_EQ(nearest.assumed, "");
        } else {
            EXPECT_THAT(nearest.assumed, HasSubstr(c.assumed));
        }
        EXPECT_EQ(nearest.assumed.find('\n'), std::string::npos);
    }
}

// Where a pixel at x, y of a w × h plane lands: mirrored left-right first, then turned clockwise.
std::pair<int, int> Landing(int x, int y, int w, int h, Orientation orientation)
{
    // This has to precede the turn, and it uses the width of the plane before turning. Swapping
    // the two steps would give a different result for 90 and 270.
    if (orientation.flip) {
        x = w - 1 - x;
    }
    switch (orientation.clockwise) {
    case 90:
        // The result is h wide and w high. In a 6 × 4 plane the top left pixel 0, 0 lands at 3, 0,
        // the top right corner of the 4 × 6 result.
        return {h - 1 - y, x};
    case 180:
        return {w - 1 - x, h - 1 - y};
    case 270:
        // In a 6 × 4 plane the pixel 0, 0 lands at 0, 5, the bottom left corner of the 4 × 6
        // result.
        return {y, w - 1 - x};
    default:
        // Reached for 0, but any value not listed above would also count as no turn, so callers
        // have to pass right angles.
        return {x, y};
    }
}

// A frame filled with a repeatable pattern. The last two FrameInfo values, 16 and 15, differ from
// each other, so a sideways turn that forgets to swap them is noticed.
FramePtr NoiseFrame(Ostrind::PixFmt format, std::uint32_t width, std::uint32_t height)
{
    const FramePtr frame = Ostrind::Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
        Ostrind::Conf::ColorSpace{Ostrind::Conf::Primaries::BT709, Ostrind::Conf::Transfer::BT709,
                                  Ostrind::Conf::Matrix::BT709},
        format, Ostrind::Conf::FrameInfo(width, height, 16, 15));
    // Each plane is filled, including the palette of a paletted format. Only rowBytes of each row
    // are written; the stride just steps from one row to the next.
    for (std::size_t p = 0; p < frame->GetPlaneCount(); ++p) {
        const Ostrind::Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(p);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            for (std::uint64_t x = 0; x < plane.rowBytes; ++x) {
                // The value mixes column, row and plane, so a misplaced pixel or swapped plane is
                // likely to show. For plane 1, row 2, byte 3 the sum is 93 + 34 + 101 = 228, and
                // 228 ^ 6 gives 226.
                plane.data[static_cast<std::int64_t>(row) * plane.stride + static_cast<std::int64_t>(x)] =
                    static_cast<std::uint8_t>((x * 31 + row * 17 + p * 101) ^ (row * x));
            }
        }
    }
    return frame;
}

// Every pixel of every plane of the source is where the orientation says in the result.
TEST(ApplyOrientation, EveryPixelLandsWhereTheOrientationSays)
{
    const Ostrind::PixFmt formats[] = {
        Ostrind::PIX_FMT_YUV420P,  Ostrind::PIX_FMT_YUVJ420P,    Ostrind::PIX_FMT_NV12,      Ostrind::PIX_FMT_NV21,
        Ostrind::PIX_FMT_YUV444P,  Ostrind::PIX_FMT_YUV420P10LE, Ostrind::PIX_FMT_P010LE,    Ostrind::PIX_FMT_YUVA420P,
        Ostrind::PIX_FMT_BGRA,     Ostrind::PIX_FMT_RGB0,        Ostrind::PIX_FMT_X2RGB10LE, Ostrind::PIX_FMT_GRAY8,
        Ostrind::PIX_FMT_GRAY16LE, Ostrind::PIX_FMT_RGB565LE,    Ostrind::PIX_FMT_GBRP,      Ostrind::PIX_FMT_PAL8,
    };
    // An even size, one that is odd both ways so that halved chroma has to round up, and a single
    // column.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{6, 4}, {37, 11}, {1, 9}};
    const Orientation orientations[] = {{0, true},   {90, false},  {90, true}, {180, false},
                                        {180, true}, {270, false}, {270, true}};
    for (const Ostrind::PixFmt format : formats) {
        const char* name = Ostrind::GetPixFmtName(format);
        // Looked up by name, which relies on GetPixFmtName giving the names FFmpeg uses. The
        // descriptor supplies the chroma shifts and the palette flag independently of the code
        // under test.
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(av_get_pix_fmt(name));
        const bool paletted = (descriptor->flags & AV_PIX_FMT_FLAG_PAL) != 0;
        for (const auto& [width, height] : sizes) {
            const FramePtr source = NoiseFrame(format, width, height);
            const Ostrind::Proc::IDataVideo& in = *source;
            for (const Orientation orientation : orientations) {
                const std::string label = std::string(name) + " " + std::to_string(width) + "x" +
                                          std::to_string(height) + " by " + Label(orientation);
                const FramePtr turned = ApplyOrientation(source, orientation);
                const Ostrind::Proc::IDataVideo& out = *turned;
                // A quarter turn either way swaps width with height and 16:15 with 15:16; a half
                // turn or a mirror alone leaves both as they were.
                const bool sideways = orientation.clockwise % 180 != 0;
                EXPECT_EQ(out.GetFrameInfo(), sideways ? Ostrind::Conf::FrameInfo(height, width, 15, 16)
                                                       : Ostrind::Conf::FrameInfo(width, height, 16, 15))
                    << label;
                EXPECT_EQ(out.GetPixelFormat(), format) << label;
                EXPECT_EQ(out.GetColorSpace(), in.GetColorSpace()) << label;
                // Fatal on a mismatch, because the loops below index the result's planes by the
                // source's count.
                ASSERT_EQ(out.GetPlaneCount(), in.GetPlaneCount()) << label;
                // The last plane of a paletted format holds colours, not pixels, so it must not be
                // turned and is compared separately below.
                const std::size_t pixelPlanes = in.GetPlaneCount() - (paletted ? 1 : 0);
                // Counted and checked once per picture, so one wrong turn gives a single failure
                // rather than one for every pixel.
                int wrong = 0;
                for (std::size_t p = 0; p < pixelPlanes; ++p) {
                    const auto from = in.GetPlane(p);
                    const auto to = out.GetPlane(p);
                    // Planes 1 and 2 use the descriptor's chroma shift. For GBRP and 4:4:4 that
                    // shift is 0, so they keep the full width, as does the alpha plane 3 of
                    // YUVA420P.
                    const bool chroma = p == 1 || p == 2;
                    const int w = chroma ? AV_CEIL_RSHIFT(static_cast<int>(width), descriptor->log2_chroma_w)
                                         : static_cast<int>(width);
                    const int h = static_cast<int>(from.rows);
                    // Bytes that have to move together. NV12 at width 37 has 19 chroma positions
                    // in 38 bytes, giving 2, so a chroma pair is compared as one unit and its two
                    // bytes must not change places.
                    const int bytes = static_cast<int>(from.rowBytes) / w;
                    for (int y = 0; y < h; ++y) {
                        for (int x = 0; x < w; ++x) {
                            const auto [tx, ty] = Landing(x, y, w, h, orientation);
                            // The target row uses the result's own stride, since a turned plane
                            // has a different row length from its source.
                            wrong += std::memcmp(from.data + y * from.stride + x * bytes,
                                                 to.data + ty * to.stride + tx * bytes, bytes) != 0;
                        }
                    }
                }
                if (paletted) {
                    // 256 palette entries of 4 bytes each, which have to come through unchanged
                    // and in the same order.
                    EXPECT_EQ(std::memcmp(in.GetPlane(1).data, out.GetPlane(1).data, 1024), 0) << label;
                }
                EXPECT_EQ(wrong, 0) << label;
            }
        }
    }
}

TEST(ApplyOrientation, IdentityIsTheFrameItself)
{
    const FramePtr frame = NoiseFrame(Ostrind::PIX_FMT_UYVY422, 8, 2);
    // Compares the pointers, so the very same frame has to come back, not an equal copy. UYVY422
    // shares chroma between two pixels, as YUYV422 does, which is refused below for a half turn;
    // no turn at all must still be accepted.
    EXPECT_EQ(ApplyOrientation(frame, {}), frame);
}

// Refusals depend on format and turn together. An 8 × 8 YUV422P frame has 4 × 8 chroma planes; a
// quarter turn would make them 8 × 4, which no longer fits 4:2:2, while a half turn keeps them 4 ×
// 8.
TEST(ApplyOrientation, RefusesWhatLibyuvCannotTurn)
{
    struct Case {
        Ostrind::PixFmt format;
        Orientation orientation;
        // What the message has to mention: the pixel format's name or the angle. The YUV420P rows
        // use a format that can be turned, so there the angle is at fault. -90 is refused rather
        // than read as 270.
        const char* named;
    };
    const Case cases[] = {
        {Ostrind::PIX_FMT_YUYV422, {180, false}, "yuyv422"}, // two pixels share their chroma
        {Ostrind::PIX_FMT_RGB24, {90, false}, "rgb24"},      // three bytes a pixel
        {Ostrind::PIX_FMT_MONOBLACK, {0, true}, "monob"},    // eight pixels a byte
        {Ostrind::PIX_FMT_YUV422P, {90, false}, "yuv422p"},  // chroma halved across only
        {Ostrind::PIX_FMT_NV16, {270, true}, "nv16"},        {Ostrind::PIX_FMT_YUV420P, {45, false}, "45"},
        {Ostrind::PIX_FMT_YUV420P, {-90, false}, "-90"},
    };
    for (const Case& c : cases) {
        try {
            ApplyOrientation(NoiseFrame(c.format, 8, 8), c.orientation);
            ADD_FAILURE() << c.named << ": no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.named));
        }
    }
    // Turned upside down and mirrored, 4:2:2 stays 4:2:2.
    EXPECT_NO_THROW(ApplyOrientation(NoiseFrame(Ostrind::PIX_FMT_YUV422P, 8, 8), {180, true}));
    // The angle is a valid one, so it is the null frame that has to be refused, with an exception
    // and not a crash.
    EXPECT_THROW(ApplyOrientation(nullptr, {90, false}), std::invalid_argument);
}

TEST(ApplyOrientation, KeepsFactsButNotTheAppliedMatrix)
{
    AvTest::AvFramePtr decoded(av_frame_alloc());
    decoded->format = AV_PIX_FMT_YUV420P;
    decoded->width = 16;
    decoded->height = 8;
    decoded->color_range = AVCOL_RANGE_JPEG;
    // The buffer is sized from format, width and height, so those have to be set before this call.
    ASSERT_EQ(av_frame_get_buffer(decoded.get(), 0), 0);
    const std::array<std::int32_t, 9> matrix = DisplayMatrix(-90, false, false);
    // Attaches the matrix as frame side data, 9 × 4 = 36 bytes, the way a decoder hands it over.
    // WrapFrame then has to report it among the frame's facts.
    std::memcpy(av_frame_new_side_data(decoded.get(), AV_FRAME_DATA_DISPLAYMATRIX, sizeof matrix)->data, matrix.data(),
                sizeof matrix);
    const FramePtr frame = Ostrind::Av::WrapFrame(*decoded);
    const std::optional<Ostrind::Av::FrameFacts> facts = Ostrind::Av::GetFrameFacts(*frame);
    // Fatal if either is absent, because the next step dereferences both.
    ASSERT_TRUE(facts && facts->displayMatrix);
    const FramePtr upright = ApplyOrientation(frame, OrientationFromDisplayMatrix(*facts->displayMatrix));
    // -90 is 270 clockwise, so 16 × 8 becomes 8 × 16. The decoded frame never sets its sample
    // aspect ratio, and 1, 1 is expected for it.
    EXPECT_EQ(upright->GetFrameInfo(), Ostrind::Conf::FrameInfo(8, 16, 1, 1));
    const std::optional<Ostrind::Av::FrameFacts> kept = Ostrind::Av::GetFrameFacts(*upright);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->fullRange);
    // The pixels are upright now. If the matrix stayed, whoever reads the facts of this frame next
    // would turn it a second time.
    EXPECT_FALSE(kept->displayMatrix);
}

// The planes of a frame, row after row, as a raw-video file holds them.
QByteArray Packed(const Ostrind::Proc::IDataVideo& frame)
{
    QByteArray bytes;
    for (std::size_t p = 0; p < frame.GetPlaneCount(); ++p) {
        const auto plane = frame.GetPlane(p);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            // Takes rowBytes of each row and steps by stride, which leaves out any padding between
            // rows; with padding the bytes could not match a raw file.
            bytes.append(reinterpret_cast<const char*>(plane.data + static_cast<std::int64_t>(row) * plane.stride),
                         static_cast<int>(plane.rowBytes));
        }
    }
    return bytes;
}

// The same picture with its chroma interleaved, as FFmpeg's nv12.
AvTest::AvFramePtr ToNv12(const AVFrame& planar)
{
    // Expects 8-bit 4:2:0 input with three planes, since it reads planes 1 and 2 at half size.
    AvTest::AvFramePtr nv12(av_frame_alloc());
    nv12->format = AV_PIX_FMT_NV12;
    nv12->width = planar.width;
    nv12->height = planar.height;
    if (av_frame_get_buffer(nv12.get(), 0) < 0) {
        // Thrown because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        throw std::bad_alloc();
    }
    for (int y = 0; y < planar.height; ++y) {
        // Copied row by row, as the two frames may have different line sizes.
        std::memcpy(nv12->data[0] + y * nv12->linesize[0], planar.data[0] + y * planar.linesize[0],
                    static_cast<std::size_t>(planar.width));
    }
    // Half sizes round up, so an odd last row or column keeps its chroma.
    for (int y = 0; y < (planar.height + 1) / 2; ++y) {
        for (int x = 0; x < (planar.width + 1) / 2; ++x) {
            // Plane 1 goes to the even bytes and plane 2 to the odd ones: column 3 ends up in
            // bytes 6 and 7. The reverse order would be NV21.
            nv12->data[1][y * nv12->linesize[1] + 2 * x] = planar.data[1][y * planar.linesize[1] + x];
            nv12->data[1][y * nv12->linesize[1] + 2 * x + 1] = planar.data[2][y * planar.linesize[2] + x];
        }
    }
    return nv12;
}

// Rotated and mirrored phone video, turned upright as the ffmpeg command's autorotation does.
TEST(ApplyOrientation, MatchesFfmpegsAutorotation)
{
    const QString ffmpeg = QStringLiteral(MEDIAUTIL_FFMPEG);
    // An empty path means no command to compare with, so the test is skipped instead of failing.
    if (ffmpeg.isEmpty()) {
        GTEST_SKIP() << "no ffmpeg command (./build.sh deps installs it)";
    }
    struct Case {
        double clockwise;
        bool hflip;
        bool vflip;
    };
    const Case cases[] = {
        {-90, false, false}, {180, false, false}, {90, false, false}, {0, true, false},
        {0, false, true},    {-90, true, false},  {90, true, false},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.clockwise) + (c.hflip ? " hflip" : "") + (c.vflip ? " vflip" : "");
        PreviewTest::VideoRecipe recipe;
        recipe.container = "mp4";
        recipe.codec = "mpeg4";
        recipe.width = 48;
        recipe.height = 32;
        recipe.frames = 1;
        recipe.displayMatrix = DisplayMatrix(c.clockwise, c.hflip, c.vflip);
        // The same name serves each case, so every round overwrites the video of the round before.
        const QString video = dir.filePath("phone.mp4");
        ASSERT_EQ(PreviewTest::WriteTestVideo(video, recipe), "") << label;

        AvTest::Decoder decoder(video);
        // The matrix is read back from the file's stream and not taken from the recipe, so the
        // orientation comes from what the container really stored, the same source the ffmpeg
        // command has.
        const auto* stored = reinterpret_cast<const std::int32_t*>(
            av_stream_get_side_data(&decoder.Stream(), AV_PKT_DATA_DISPLAYMATRIX, nullptr));
        ASSERT_NE(stored, nullptr) << label;
        std::array<std::int32_t, 9> matrix{};
        std::memcpy(matrix.data(), stored, sizeof matrix);
        const Orientation orientation = OrientationFromDisplayMatrix(matrix);
        const AvTest::AvFramePtr decoded = decoder.Next();
        ASSERT_TRUE(decoded) << label;

        for (const char* format : {"yuv420p", "nv12"}) {
            const QString raw = dir.filePath(QStringLiteral("upright-%1.raw").arg(format));
            QProcess run;
            // ffmpeg turns the picture by default, as no option here switches that off. -nostdin
            // keeps it from waiting for input, and -y lets later rounds overwrite the raw file.
            run.start(ffmpeg, {"-nostdin", "-v", "error", "-y", "-i", video, "-frames:v", "1", "-f", "rawvideo",
                               "-pix_fmt", format, raw});
            // Also false if the command could not be started, not just when the 30 seconds run
            // out.
            ASSERT_TRUE(run.waitForFinished(30000)) << label;
            ASSERT_EQ(run.exitCode(), 0) << label << ": " << run.readAllStandardError().toStdString();
            QFile file(raw);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray theirs = file.readAll();

            const AvTest::AvFramePtr nv12 = ToNv12(*decoded);
            // Both layouts hold the same decoded picture, so the encoder's losses do not matter:
            // each side starts from the same file and only the turn is compared.
            const FramePtr frame = Ostrind::Av::WrapFrame(std::string(format) == "nv12" ? *nv12 : *decoded);
            const FramePtr upright = ApplyOrientation(frame, orientation);
            // Both sides should hold 2304 bytes: 48 × 32 for luma plus twice 24 × 16 for chroma.
            // Comparing inside EXPECT_TRUE makes a mismatch print the label instead of both
            // arrays.
            EXPECT_TRUE(Packed(*upright) == theirs) << label << " in " << format << ", turned " << Label(orientation);
        }
    }
}

} // namespace
