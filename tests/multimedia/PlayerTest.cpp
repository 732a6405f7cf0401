// SPDX-License-Identifier: MIT
// QMediaPlayer's own frames end to end, offscreen: clips made here with FFmpeg's encoders, played
// by Qt's backend (GStreamer on Debian), each frame through the bridge, against the video layer's
// picture of the same file decoded by FFmpeg.

#include "ColorBars.h"
#include "TestVideo.h"

#include <MediaUtil/ImageUtils.h>
#include <MediaUtil/VideoFrameUtils.h>
#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Frame.h>

#include <QEventLoop>
#include <QMediaPlayer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QVideoSink>
#else
#include <QAbstractVideoSurface>
#include <QVideoSurfaceFormat>
#endif

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace Conf = Ostrind::Conf;

using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
constexpr QVideoFrame::MapMode kReadOnly = QVideoFrame::ReadOnly;
#else
constexpr QAbstractVideoBuffer::MapMode kReadOnly = QAbstractVideoBuffer::ReadOnly;
#endif

// What the test saw of each frame the player gave.
struct Played {
    // The bridge's own conversion, the picture under test; it stays null when the bridge could not
    // read the frame.
    QImage image;
    bool inPlace = false; // the bridge's planes were Qt's own mapped memory
    // The decimal value of Qt's pixel format enum, not its name. It labels failures, and the alpha
    // test compares it with Format_AYUV written the same way.
    QString format;
    QImage qtOwn; // QVideoFrame's own conversion, for the record
};

// Wraps and shows `frame` through the bridge (`wrap` and `show` give it the Qt version's
// arguments) and through Qt's own conversion.
template <typename Wrap, typename Show, typename QtShow>
Played Take(const QVideoFrame& frame, Wrap wrap, Show show, QtShow qtShow)
{
    // The wrapping and the two conversions are separate steps, so a frame that cannot be mapped or
    // wrapped still gets its two images recorded.
    Played played;
    played.format = QString::number(static_cast<int>(frame.pixelFormat()));
    // map() is not const, so a copy is mapped; copies of a QVideoFrame share one buffer, which
    // makes this address comparable with the one the bridge reports.
    QVideoFrame mapped = frame;
    if (mapped.map(kReadOnly)) {
        const std::uint8_t* bits = mapped.bits(0);
        try {
            // The mapping above is still held here, so `bits` stays valid for the comparison, and
            // `wrapped` is released at the end of the try block, before unmap(). Only the first
            // plane's address is compared. A format the bridge refuses throws
            // std::invalid_argument, which leaves inPlace false, and the Player test then reports
            // it.
            const FramePtr wrapped = wrap(frame);
            played.inPlace = static_cast<const Ostrind::Proc::IDataVideo&>(*wrapped).GetPlane(0).data == bits;
        } catch (const std::invalid_argument&) {
        }
        mapped.unmap();
    }
    played.image = show(frame);
    played.qtOwn = qtShow(frame);
    return played;
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// Qt 6 frames carry their colour description in their own surface format, so the frame alone is
// enough for the bridge.
Played Take(const QVideoFrame& frame)
{
    return Take(
        frame, [](const QVideoFrame& f) { return Ostrind::Util::WrapVideoFrame(f); },
        [](const QVideoFrame& f) { return Ostrind::Util::VideoFrameToImage(f); },
        [](const QVideoFrame& f) { return f.toImage(); });
}
#else
// Qt 5's counterpart of the video sink: each frame is converted inside present(), and the results
// go to a vector the caller owns, which must outlive the surface.
class Surface final : public QAbstractVideoSurface {
public:
    explicit Surface(std::vector<Played>& played) : m_played(played) {}
    QList<QVideoFrame::PixelFormat> supportedPixelFormats(QAbstractVideoBuffer::HandleType type) const override
    {
        // Only frames in system memory are accepted, since Take() has to map them; an empty list
        // turns down every other kind of handle.
        if (type != QAbstractVideoBuffer::NoHandle) {
            return {};
        }
        return {QVideoFrame::Format_YUV420P, QVideoFrame::Format_NV12, QVideoFrame::Format_YV12,
                QVideoFrame::Format_UYVY,    QVideoFrame::Format_YUYV, QVideoFrame::Format_RGB32,
                QVideoFrame::Format_ARGB32};
    }
    bool present(const QVideoFrame& frame) override
    {
        // Qt 5 keeps the matrix and the pixel aspect here and not in the frame, so the bridge gets
        // the format beside each frame. Qt's own image() is given the frame alone, so its size may
        // differ from the bridge's.
        const QVideoSurfaceFormat format = surfaceFormat();
        const Played played = Take(
            frame, [&](const QVideoFrame& f) { return Ostrind::Util::WrapVideoFrame(f, format); },
            [&](const QVideoFrame& f) { return Ostrind::Util::VideoFrameToImage(f, format); },
            [](const QVideoFrame& f) { return f.image(); });
        m_played.push_back(played);
        // True even when the image came out null: playback goes on and the null image is recorded
        // for the test to fail on.
        return true;
    }

private:
    std::vector<Played>& m_played;
};
#endif

// Plays path until `wanted` frames came, the clip ended or 30 s passed; the player's error, if any.
std::vector<Played> Play(const QString& path, std::size_t wanted, QString& error)
{
    // Declared first, so that it outlives the player and the sink or surface that append to it.
    std::vector<Played> played;
    QMediaPlayer player;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QVideoSink sink;
    player.setVideoSink(&sink);
    // With `loop` as the context object, a signal emitted from another thread is queued to this
    // one, so `played` is only touched here.
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &loop, [&](const QVideoFrame& frame) {
        // A sink can also announce an empty frame, which is not counted. The size check drops
        // frames that arrive after the loop was told to quit: with 3 wanted, a fourth is ignored.
        if (frame.isValid() && played.size() < wanted) {
            played.push_back(Take(frame));
        }
        if (played.size() >= wanted) {
            loop.quit();
        }
    });
    QObject::connect(&player, &QMediaPlayer::errorOccurred, &loop, [&](QMediaPlayer::Error, const QString& text) {
        // Never left empty, because callers take an empty string to mean that no error occurred.
        error = text.isEmpty() ? QStringLiteral("error") : text;
        loop.quit();
    });
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &loop, [&](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia) {
            loop.quit();
        }
    });
    // Set only after the signals are connected, so that nothing the player reports while loading
    // is missed.
    player.setSource(QUrl::fromLocalFile(path));
#else
    Surface surface(played);
    player.setVideoOutput(&surface);
    QTimer poll;
    // The surface knows nothing of the loop, so the count is polled every 10 ms. Frames that come
    // between two polls are kept too, so Qt 5 may return more than `wanted`.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (played.size() >= wanted) {
            loop.quit();
        }
    });
    poll.start(10);
    // In Qt 5 error names both a getter and a signal; qOverload picks the signal, the one that
    // takes an argument.
    QObject::connect(&player, qOverload<QMediaPlayer::Error>(&QMediaPlayer::error), &loop, [&](QMediaPlayer::Error) {
        error = player.errorString().isEmpty() ? QStringLiteral("error") : player.errorString();
        loop.quit();
    });
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &loop, [&](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia) {
            loop.quit();
        }
    });
    // Without a service no frame would come, so this returns at once with a reason instead of
    // waiting out the deadline; the empty result makes the caller skip.
    if (!player.isAvailable()) {
        error = "no Qt Multimedia service";
        return played;
    }
    player.setMedia(QUrl::fromLocalFile(path));
#endif
    player.play();
    // Running out of time leaves `error` as it was, so a timeout shows only in there being fewer
    // frames than wanted.
    deadline.start(30000);
    loop.exec();
    player.stop();
    return played;
}

// The video layer's picture of the file's first frame, decoded by FFmpeg.
QImage FfmpegPicture(const QString& path)
{
    AVFormatContext* input = nullptr;
    // On failure avformat_open_input() frees the context itself, which is why the owner is created
    // only after it succeeded.
    if (avformat_open_input(&input, path.toLocal8Bit().constData(), nullptr, nullptr) < 0) {
        return QImage();
    }
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> owner(
        input, [](AVFormatContext* context) { avformat_close_input(&context); });
    avformat_find_stream_info(input, nullptr);
    const AVCodec* codec = nullptr;
    // Also fills in `codec`; the index is negative when the file has no video stream or no decoder
    // for it.
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0) {
        return QImage();
    }
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    avcodec_parameters_to_context(decoder.get(), input->streams[index]->codecpar);
    avcodec_open2(decoder.get(), codec, nullptr);
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    while (av_read_frame(input, packet.get()) >= 0) {
        // Read before av_packet_unref(), which resets the packet's fields, stream_index included.
        const bool ours = packet->stream_index == index;
        if (ours) {
            avcodec_send_packet(decoder.get(), packet.get());
        }
        av_packet_unref(packet.get());
        // One picture is asked for after each packet and the decoder is not drained at the end of
        // the file. That suits ffv1, which codes every frame on its own; a codec that holds
        // pictures back could end in the null image below.
        if (ours && avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            return Ostrind::Util::ImageUtils().FrameToImage(Ostrind::Av::ForDisplay(Ostrind::Av::WrapFrame(*frame)));
        }
    }
    return QImage();
}

// The largest difference of a channel over the bars (the upper three quarters, the same in every
// frame), away from the bars' edges, where chroma upsampling may differ; the reference sampled at
// the same place of the picture where the sizes differ.
int LargestBarError(const QImage& image, const QImage& reference)
{
    // A null image has no rows to visit and yields 0, the same as a perfect match, so callers
    // check for null first. At 576 rows the bars end at 432, and rows 4 to 427 are sampled in
    // steps of 3.
    int worst = 0;
    const int bars = static_cast<int>(Ostrind::Testing::kBarCount);
    for (int y = 4; y < image.height() * 3 / 4 - 4; y += 3) {
        for (int x = 0; x < image.width(); x += 2) {
            const int inBar = x % (image.width() / bars);
            // Bars narrower than 8 pixels have no column that passes this test, so such a picture
            // would be compared nowhere.
            if (inBar < 4 || inBar > image.width() / bars - 4) {
                continue;
            }
            const QRgb a = image.pixel(x, y);
            // Scales the position by the ratio of the sizes, rounding down: with 720 columns
            // against 768, column 100 is compared with column 106.
            const QRgb b =
                reference.pixel(x * reference.width() / image.width(), y * reference.height() / image.height());
            worst = std::max(
                {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    }
    return worst;
}

struct Clip {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    const char* pixelFormat;
    int width;
    int height;
    int sarNum;
    int sarDen;
    int primaries;
    int transfer;
    int matrix;
    double masteringPeak;
    int maxContentLight;
    // The size expected of the bridge's image, with the pixel aspect applied where Qt passes it
    // on: 720 x 16 / 15 = 768 columns.
    QSize shown;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const Clip& clip, std::ostream* out)
{
    *out << clip.name;
}

class Player : public testing::TestWithParam<Clip> {};

TEST_P(Player, ShowsEveryFrameRightInPlace)
{
    const Clip& clip = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mkv");
    PreviewTest::VideoRecipe recipe;
    recipe.container = "matroska";
    recipe.codec = "ffv1";
    recipe.pixelFormat = clip.pixelFormat;
    recipe.width = clip.width;
    recipe.height = clip.height;
    recipe.sarNum = clip.sarNum;
    recipe.sarDen = clip.sarDen;
    recipe.frames = 12;
    recipe.primaries = clip.primaries;
    recipe.transfer = clip.transfer;
    recipe.matrix = clip.matrix;
    // The bars have to be converted with some definite matrix even when the file is to name none;
    // SMPTE170M is used then. No entry of kClips needs this at present.
    recipe.barsMatrix = clip.matrix == Conf::Matrix::Unspecified ? Conf::Matrix::SMPTE170M : clip.matrix;
    recipe.masteringPeak = clip.masteringPeak;
    recipe.maxContentLight = clip.maxContentLight;
    ASSERT_EQ(PreviewTest::WriteTestVideo(path, recipe), "");
    // Decoded before the player is tried, so a clip FFmpeg cannot read fails the test rather than
    // being skipped as a backend problem.
    const QImage reference = FfmpegPicture(path);
    ASSERT_FALSE(reference.isNull());

    QString error;
    const std::vector<Played> played = Play(path, 3, error);
    // No frame at all counts as a missing backend and skips, whatever the error; once a frame
    // came, an error is a failure.
    if (played.empty()) {
        GTEST_SKIP() << "Qt Multimedia's backend played no frame of the clip (" << error.toStdString()
                     << "): its GStreamer plugins (base, good, libav) are not installed";
    }
    ASSERT_EQ(error, QString());
    for (const Played& frame : played) {
        ASSERT_FALSE(frame.image.isNull()) << frame.format.toStdString();
        EXPECT_TRUE(frame.inPlace) << frame.format.toStdString();
        EXPECT_EQ(frame.image.size(), clip.shown) << frame.format.toStdString();
        // Up to 4 of 255 levels per channel are allowed between the two conversions.
        EXPECT_LE(LargestBarError(frame.image, reference), 4) << frame.format.toStdString();
    }
    // Qt's own result is only recorded in the test report; nothing is expected of it.
    const QImage& qt = played.front().qtOwn;
    RecordProperty("qt_own_image", qt.isNull()
                                       ? std::string("none")
                                       : std::to_string(qt.width()) + "x" + std::to_string(qt.height()) +
                                             ", largest error " + std::to_string(LargestBarError(qt, reference)));
}

// The ten-bit PQ clip is for Qt 6 alone: the formats Surface offers under Qt 5 are all eight-bit.
const Clip kClips[] = {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6's frames and player say nothing of the pixel aspect (QVideoFrameFormat has none, the
    // player's Resolution is the coded size): the bridge can only show the frame as it is coded.
    {"pal_16_15_bt601", "yuv420p", 720, 576, 16, 15, Conf::Primaries::SMPTE170M, Conf::Transfer::SMPTE170M,
     Conf::Matrix::SMPTE170M, 0, 0, QSize(720, 576)},
#else
    {"pal_16_15_bt601", "yuv420p", 720, 576, 16, 15, Conf::Primaries::SMPTE170M, Conf::Transfer::SMPTE170M,
     Conf::Matrix::SMPTE170M, 0, 0, QSize(768, 576)},
#endif
    {"hd_bt709", "yuv420p", 1280, 720, 1, 1, Conf::Primaries::BT709, Conf::Transfer::BT709, Conf::Matrix::BT709, 0, 0,
     QSize(1280, 720)},
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    {"uhd_pq", "yuv420p10le", 1280, 720, 1, 1, Conf::Primaries::BT2020, Conf::Transfer::PQ, Conf::Matrix::BT2020NCL,
     1000, 1000, QSize(1280, 720)},
#endif
};

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// VP9 with alpha: Qt 6's GStreamer backend hands it over as Format_AYUV, which the bridge refused
// (the player showed nothing); it shows it with Qt's own alpha. Qt's FFmpeg backend decodes it
// without alpha (YUV420P): shown opaque, as Qt shows it.
TEST(PlayerAlpha, ShowsVp9WithAlphaWithItsAlpha)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // The program makes the clip, but the encoder is looked up in the libavcodec this test is
    // linked with.
    if (ffmpeg.isEmpty() || avcodec_find_encoder_by_name("libvpx-vp9") == nullptr) {
        GTEST_SKIP() << "no ffmpeg program with libvpx-vp9 to make the clip";
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("alpha.webm"));
    QProcess run;
    run.start(ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red@0.25:s=64x48,format=yuva420p",
                       "-c:v", "libvpx-vp9", "-t", "0.4", path});
    // False if the program did not start or took more than 30 s, so the exit code is read only
    // from a finished run.
    ASSERT_TRUE(run.waitForFinished(30000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();

    QString error;
    const std::vector<Played> played = Play(path, 2, error);
    if (played.empty()) {
        GTEST_SKIP() << "Qt Multimedia's backend played no frame of the clip (" << error.toStdString() << ")";
    }
    for (const Played& frame : played) {
        ASSERT_FALSE(frame.image.isNull()) << "format " << frame.format.toStdString();
        ASSERT_EQ(frame.image.size(), QSize(64, 48));
        // Holds for either backend: a frame decoded without alpha must be opaque in both images,
        // one with alpha must agree within 1.
        if (!frame.qtOwn.isNull()) {
            EXPECT_NEAR(qAlpha(frame.image.pixel(30, 20)), qAlpha(frame.qtOwn.pixel(30, 20)), 1)
                << "format " << frame.format.toStdString();
        }
        if (frame.format == QString::number(static_cast<int>(QVideoFrameFormat::Format_AYUV))) {
            // The clip's opacity of 0.25 is 0.25 x 255 = 63.75, so about 64; the margin of 3
            // leaves room for lossy coding.
            EXPECT_NEAR(qAlpha(frame.image.pixel(30, 20)), 64, 3);
        }
    }
    RecordProperty("format", played.front().format.toStdString());
}
#endif

INSTANTIATE_TEST_SUITE_P(Clips, Player, testing::ValuesIn(kClips),
                         [](const testing::TestParamInfo<Clip>& info) { return std::string(info.param.name); });

} // namespace
