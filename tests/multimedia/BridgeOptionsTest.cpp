// SPDX-License-Identifier: MIT
// VideoFrameToImage with options (what the frame does not say: pixel aspect, orientation, peak,
// fit, alpha), its typed reasons for the frames it refuses, its log kept to one line a cause, and
// AYUV's alpha as Qt itself shows it.

#include "MultimediaSupport.h"

#include <MediaUtil/VideoFrameUtils.h>

#include <QColor>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

using namespace MultimediaTest;
using Ostrind::Util::VideoFrameError;
using Ostrind::Util::VideoFrameImageOptions;
using Ostrind::Util::VideoFrameProblem;

// A frame of `size` in `format`, every byte of every plane `value`.
QVideoFrame Flat(QtFormat format, QSize size, std::uint8_t value)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QVideoFrame frame(QVideoFrameFormat(size, format));
#else
    // Qt 5 has to be told the length of a line: one byte a pixel for NV12's luma, and four for the
    // other formats used here, so 16 pixels of AYUV make 64 bytes.
    const int line = format == QVideoFrame::Format_NV12 ? size.width() : 4 * size.width();
    QVideoFrame frame(Qt5Bytes(format, line, size.height()), size, line, format);
#endif
    // A frame that cannot be mapped is returned unfilled, without a failure here. Tests that
    // depend on the bytes map the frame again and assert that it worked.
    if (frame.map(kWriteOnly)) {
        for (int p = 0; p < frame.planeCount(); ++p) {
            // Planes after the first are taken to have half the rows, rounded up: 48 rows of luma
            // go with 24 of chroma. The fill covers whole lines, padding included.
            const int rows = p == 0 ? size.height() : (size.height() + 1) / 2;
            std::fill_n(frame.bits(p), static_cast<std::size_t>(rows) * frame.bytesPerLine(p), value);
        }
        frame.unmap();
    }
    return frame;
}

// Calls the overload with options, which throws VideoFrameError for a frame it refuses. Qt 5 wants
// a surface format beside the frame; it is built from size and pixel format alone, so it adds no
// aspect or colour of its own.
QImage Show(const QVideoFrame& frame, const VideoFrameImageOptions& options)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return Ostrind::Util::VideoFrameToImage(frame, options);
#else
    return Ostrind::Util::VideoFrameToImage(frame, QVideoSurfaceFormat(frame.size(), frame.pixelFormat()), options);
#endif
}

// Calls the overload without options, which answers a refused frame with a null image instead of
// an exception.
QImage ShowPlain(const QVideoFrame& frame)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return Ostrind::Util::VideoFrameToImage(frame);
#else
    return Ostrind::Util::VideoFrameToImage(frame, QVideoSurfaceFormat(frame.size(), frame.pixelFormat()));
#endif
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
constexpr QtFormat kNv12 = QVideoFrameFormat::Format_NV12;
constexpr QtFormat kAyuv = QVideoFrameFormat::Format_AYUV;
constexpr QtFormat kJpeg = QVideoFrameFormat::Format_Jpeg;
#else
constexpr QtFormat kNv12 = QVideoFrame::Format_NV12;
constexpr QtFormat kAyuv = QVideoFrame::Format_AYUV444;
constexpr QtFormat kJpeg = QVideoFrame::Format_Jpeg;
#endif

// One case of the shape test: a frame size, the options, and the image size they must give. The
// name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct Sized {
    const char* name;
    QSize frame;
    VideoFrameImageOptions options;
    QSize shown;
};

class WithOptions : public testing::TestWithParam<Sized> {};

TEST_P(WithOptions, ShowsTheShapeAsked)
{
    // The content does not matter here, only the size, so a flat frame will do.
    const QImage image = Show(Flat(kNv12, GetParam().frame, 128), GetParam().options);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), GetParam().shown);
}

// The width and height of one pixel. 16:15 widens 720 to 720 × 16 / 15 = 768; for 10:11 the height
// grows instead, 480 × 11 / 10 = 528, so neither side loses pixels.
VideoFrameImageOptions Aspect(int width, int height)
{
    VideoFrameImageOptions options;
    options.pixelAspectRatio = QSize(width, height);
    return options;
}

// The rotation is in degrees clockwise and may be negative: -90 turns a quarter to the left.
VideoFrameImageOptions Turned(int rotation, bool mirrored)
{
    VideoFrameImageOptions options;
    options.rotation = rotation;
    options.mirrored = mirrored;
    return options;
}

// Sets a pixel aspect as well, to fix the order of the two steps. 720 × 576 is first widened to
// 768 × 576 and then scaled by a third to 256 × 192. Fitting the stored size instead would give a
// height of about 205.
VideoFrameImageOptions Fitted(std::uint32_t longest)
{
    VideoFrameImageOptions options;
    options.fitLongestSide = longest;
    options.pixelAspectRatio = QSize(16, 15);
    return options;
}

INSTANTIATE_TEST_SUITE_P(Shapes, WithOptions,
                         testing::Values(Sized{"none", QSize(720, 576), {}, QSize(720, 576)},
                                         // Qt 6's frames carry no pixel aspect: PAL's 16:15 widened to 768.
                                         Sized{"pal", QSize(720, 576), Aspect(16, 15), QSize(768, 576)},
                                         Sized{"ntsc", QSize(720, 480), Aspect(10, 11), QSize(720, 528)},
                                         Sized{"zero_is_square", QSize(720, 576), Aspect(0, 1), QSize(720, 576)},
                                         Sized{"rotated_90", QSize(64, 48), Turned(90, false), QSize(48, 64)},
                                         Sized{"rotated_minus_90", QSize(64, 48), Turned(-90, true), QSize(48, 64)},
                                         Sized{"rotated_180", QSize(64, 48), Turned(180, false), QSize(64, 48)},
                                         Sized{"fitted_after_aspect", QSize(720, 576), Fitted(256), QSize(256, 192)}),
                         [](const testing::TestParamInfo<Sized>& info) { return std::string(info.param.name); });

// Which pixel of the image a corner of the frame lands on, for a frame with one bright corner.
TEST(WithOptions, TurnsAndMirrorsAsAsked)
{
    // Y8/grey is shown as it is: a bright top-left corner in NV12's luma.
    QVideoFrame frame = Flat(kNv12, QSize(64, 48), 16);
    ASSERT_TRUE(frame.map(kWriteOnly));
    // A block of 8 × 8 pixels, so that the points probed two pixels in from a corner lie well
    // inside it.
    for (int y = 0; y < 8; ++y) {
        std::fill_n(frame.bits(0) + y * frame.bytesPerLine(0), 8, 235);
    }
    // Flat wrote 16 into the chroma too, which would tint the picture strongly. 128 is neutral and
    // leaves only the luma to be seen.
    std::fill_n(frame.bits(1), static_cast<std::size_t>(24) * frame.bytesPerLine(1), 128);
    frame.unmap();
    struct Corner {
        int rotation;
        bool mirrored;
        QPoint bright; // in the shown image
    };
    // The frame is mirrored left to right first and then turned clockwise. In the last case the
    // point (2, 2) goes to (61, 2) by mirroring, and the quarter turn, which takes (x, y) to (47 -
    // y, x), brings it to (45, 61). Turning first would have put it at (2, 2).
    for (const Corner& corner : {Corner{0, false, {2, 2}}, Corner{90, false, {45, 2}}, Corner{180, false, {61, 45}},
                                 Corner{270, false, {2, 61}}, Corner{0, true, {61, 2}}, Corner{90, true, {45, 61}}}) {
        const QImage image = Show(frame, Turned(corner.rotation, corner.mirrored));
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(qGray(image.pixel(corner.bright)), 200) << corner.rotation << (corner.mirrored ? " mirrored" : "")
                                                          << " at " << corner.bright.x() << ", " << corner.bright.y();
    }
}

TEST(WithOptions, DropsAlphaWhereAskedAndRefusesAnAngleThatIsNoRightAngle)
{
    VideoFrameImageOptions opaque;
    opaque.keepAlpha = false;
    // Every byte is 60, alpha included, so the frame is translucent and an opaque image can only
    // come from the option.
    const QImage image = Show(Flat(kAyuv, QSize(16, 16), 60), opaque);
    ASSERT_FALSE(image.isNull());
    EXPECT_FALSE(image.hasAlphaChannel());
    // The default options keep the alpha.
    EXPECT_TRUE(Show(Flat(kAyuv, QSize(16, 16), 60), {}).hasAlphaChannel());

    // Only the angle is at fault here: the same kind of frame is shown in the tests above.
    EXPECT_THROW(Show(Flat(kNv12, QSize(16, 16), 60), Turned(45, false)), std::invalid_argument);
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// A PQ frame: the peak the caller gives is the one tone mapping compresses from.
TEST(WithOptions, TheCallersPeakOverridesTheFrames)
{
    QVideoFrameFormat format(QSize(64, 48), QVideoFrameFormat::Format_P010);
    format.setColorSpace(QVideoFrameFormat::ColorSpace_BT2020);
    format.setColorTransfer(QVideoFrameFormat::ColorTransfer_ST2084);
    format.setColorRange(QVideoFrameFormat::ColorRange_Video);
    // The peak the frame itself states. It is used when the options name none, as in the first of
    // the two images below.
    format.setMaxLuminance(4000);
    QVideoFrame frame(format);
    ASSERT_TRUE(frame.map(kWriteOnly));
    // Grey at about 400 cd/m², which a 1000 cd/m² peak compresses less than a 4000 one.
    for (int y = 0; y < 48; ++y) {
        // bytesPerLine counts bytes, so the row is found with byte pointers and only then seen as
        // 16-bit samples.
        auto* row = reinterpret_cast<std::uint16_t*>(frame.bits(0) + y * frame.bytesPerLine(0));
        // P010 keeps its ten bits at the top of each 16-bit sample, hence the shift by 6: 600 is
        // stored as 38400.
        std::fill_n(row, 64, static_cast<std::uint16_t>(600 << 6));
    }
    for (int y = 0; y < 24; ++y) {
        auto* row = reinterpret_cast<std::uint16_t*>(frame.bits(1) + y * frame.bytesPerLine(1));
        // A chroma row has 32 pairs of U and V, which again makes 64 samples. 512 is the neutral
        // value in ten bits.
        std::fill_n(row, 64, static_cast<std::uint16_t>(512 << 6));
    }
    frame.unmap();
    VideoFrameImageOptions peak1000;
    peak1000.hdrPeak = 1000.0;
    // The same frame is shown twice and only the option differs, so any change in grey comes from
    // the peak. The frame is flat, so one pixel speaks for all.
    const int frames = qGray(Show(frame, {}).pixel(10, 10));
    const int asked = qGray(Show(frame, peak1000).pixel(10, 10));
    // From 4000 cd/m² the same light is compressed further than from 1000.
    EXPECT_GT(asked, frames) << "peak 4000: " << frames << ", peak 1000: " << asked;
}
#endif

// AYUV's alpha is the frame's, exactly, as Qt's own image shows it.
TEST(Ayuv, KeepsEveryAlphaValue)
{
    QVideoFrame frame = Flat(kAyuv, QSize(64, 4), 0);
    ASSERT_TRUE(frame.map(kWriteOnly));
    for (int y = 0; y < 4; ++y) {
        std::uint8_t* row = frame.bits(0) + y * frame.bytesPerLine(0);
        for (int x = 0; x < 64; ++x) {
            // The bytes of a pixel are alpha, Y, U and V. With x up to 63 and y up to 3, 4x + y
            // takes each value from 0 to 255 exactly once, the last being 4 × 63 + 3 = 255.
            row[4 * x] = static_cast<std::uint8_t>((x * 4 + y) & 0xff);
            // Luma and chroma stay the same throughout, so that only the alpha varies.
            row[4 * x + 1] = 180;
            row[4 * x + 2] = 128;
            row[4 * x + 3] = 128;
        }
    }
    frame.unmap();
    const QImage image = ShowPlain(frame);
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.size(), QSize(64, 4));
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QImage qt = frame.toImage().convertToFormat(QImage::Format_ARGB32);
#else
    // Both Qt versions' images are brought to ARGB32, so their alpha can be compared pixel by
    // pixel.
    const QImage qt = frame.image().convertToFormat(QImage::Format_ARGB32);
#endif
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(qAlpha(image.pixel(x, y)), (x * 4 + y) & 0xff) << x << ", " << y;
            // Where Qt gives no image of its own for this format, the alpha is still checked
            // against the values written above.
            if (!qt.isNull()) {
                ASSERT_EQ(qAlpha(qt.pixel(x, y)), qAlpha(image.pixel(x, y))) << x << ", " << y;
            }
        }
    }
}

// Counts the bridge's log entries at ERROR.
class ErrorCount : public google::LogSink {
public:
    void send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&, const char*,
              size_t) override
    {
        // Severities are ordered, so this counts ERROR and anything graver, whichever code in the
        // process logged it.
        if (severity >= google::GLOG_ERROR) {
            ++count;
        }
    }
    // Atomic because glog calls a sink on the thread that logs.
    std::atomic<int> count{0};
};

TEST(Refusal, InvalidFramesAreNoErrorAndEachCauseIsLoggedAtMostOnce)
{
    ErrorCount errors;
    // glog keeps only the pointer, so the sink has to be removed before `errors` goes out of
    // scope. The checks in between are all EXPECTs, which do not leave the test early.
    google::AddLogSink(&errors);
    for (int i = 0; i < 5; ++i) {
        // An invalid frame gives a null image from both overloads: it counts as nothing to show,
        // not as a refusal, so even the one with options does not throw.
        EXPECT_TRUE(ShowPlain(QVideoFrame()).isNull());
        EXPECT_TRUE(Show(QVideoFrame(), {}).isNull());
    }
    const int afterInvalid = errors.count;
    for (int i = 0; i < 5; ++i) {
        // A JPEG frame is refused, and this overload reports that through the null image and the
        // log.
        EXPECT_TRUE(ShowPlain(Flat(kJpeg, QSize(16, 16), 0)).isNull());
    }
    const int afterJpeg = errors.count;
    google::RemoveLogSink(&errors);
    EXPECT_EQ(afterInvalid, 0);
    // At most one, not exactly one: another test in the same process may have met this cause first
    // and used up its line.
    EXPECT_LE(afterJpeg, 1);
}

// A buffer whose pixels live elsewhere (a texture): mapping downloads them, or fails.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
class TextureBuffer final : public QAbstractVideoBuffer {
public:
    // The handle type marks the buffer as a GL texture. `downloads` decides whether map() hands
    // out pixels or fails.
    explicit TextureBuffer(bool downloads) : QAbstractVideoBuffer(GLTextureHandle), m_downloads(downloads) {}
    MapMode mapMode() const override { return m_mode; }
    uchar* map(MapMode mode, int* numBytes, int* bytesPerLine) override
    {
        // A null pointer is how a buffer tells Qt that mapping failed; the mode then stays
        // NotMapped.
        if (!m_downloads) {
            return nullptr;
        }
        m_mode = mode;
        // Sized for the 16 × 16 RGB32 frames below: 1024 bytes in lines of 16 × 4 = 64. The vector
        // is a member so that the pixels live on after map() returns.
        m_pixels.assign(16 * 16 * 4, 0x80);
        *numBytes = static_cast<int>(m_pixels.size());
        *bytesPerLine = 64;
        return m_pixels.data();
    }
    void unmap() override { m_mode = NotMapped; }
    QVariant handle() const override { return 7; }

private:
    bool m_downloads;
    MapMode m_mode = NotMapped;
    std::vector<uchar> m_pixels;
};

TEST(Refusal, ATextureIsShownWhereItMapsAndRefusedWithItsReasonWhereNot)
{
    // QVideoFrame takes ownership of the buffer, so nothing here deletes it.
    const QVideoFrame downloads(new TextureBuffer(true), QSize(16, 16), QVideoFrame::Format_RGB32);
    EXPECT_FALSE(Show(downloads, {}).isNull());
    const QVideoFrame stays(new TextureBuffer(false), QSize(16, 16), QVideoFrame::Format_RGB32);
    // Caught by hand because the test needs the error's reason, which EXPECT_THROW does not give.
    // Reaching the line after the call means that nothing was thrown.
    try {
        Show(stays, {});
        ADD_FAILURE() << "a frame that cannot be mapped was shown";
    } catch (const VideoFrameError& error) {
        EXPECT_EQ(error.problem(), VideoFrameProblem::NotMappable);
    }
}
#endif

// One frame the bridge must refuse, and the reason it must give.
struct Refused {
    const char* name;
    QVideoFrame frame;
    VideoFrameProblem problem;
};

class Refusals : public testing::TestWithParam<Refused> {};

TEST_P(Refusals, GiveTheirReasonAsAValue)
{
    try {
        Show(GetParam().frame, {});
        ADD_FAILURE() << "shown";
    } catch (const VideoFrameError& error) {
        EXPECT_EQ(error.problem(), GetParam().problem) << error.what();
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Wrapping refuses the same frames with the same type of error, so a caller cannot get round
    // the check by asking for a frame instead of an image.
    EXPECT_THROW(Ostrind::Util::WrapVideoFrame(GetParam().frame), VideoFrameError);
#endif
}

// GoogleTest calls this when it registers the parameterised tests, before any test body runs.
std::vector<Refused> RefusedFrames()
{
    // JPEG data is compressed and has no rows of pixels to describe, so the reason is the layout
    // and not the size.
    std::vector<Refused> rows{{"jpeg", Flat(kJpeg, QSize(16, 16), 0), VideoFrameProblem::NoLayout}};
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    rows.push_back({"premultiplied", Flat(QVideoFrameFormat::Format_AYUV_Premultiplied, QSize(16, 16), 0),
                    VideoFrameProblem::NoLayout});
    // Qt 6.4 allocates YUV420P10's planes too small for the frame's size.
    rows.push_back({"planes_too_small", Flat(QVideoFrameFormat::Format_YUV420P10, QSize(64, 48), 0),
                    VideoFrameProblem::PlanesTooSmall});
#else
    rows.push_back({"premultiplied", Flat(QVideoFrame::Format_AYUV444_Premultiplied, QSize(16, 16), 0),
                    VideoFrameProblem::NoLayout});
    // The frame claims 48 lines of 256 bytes, 12288 in all, but its buffer holds only 100.
    rows.push_back({"planes_too_small", QVideoFrame(100, QSize(64, 48), 256, QVideoFrame::Format_RGB32),
                    VideoFrameProblem::PlanesTooSmall});
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Frames, Refusals, testing::ValuesIn(RefusedFrames()),
                         [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

} // namespace
