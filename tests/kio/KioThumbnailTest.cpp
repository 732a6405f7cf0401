// SPDX-License-Identifier: MIT
// The KIO thumbnail plugin as KDE runs it: through KIO::PreviewJob and kio-extras' thumbnail
// worker, as Dolphin asks for a folder's thumbnails, and loaded as that worker loads it
// (KPluginMetaData, KPluginFactory) for what the job does not pass on (the sequence index, the
// device pixel ratio). Each picture is held against the video layer's own thumbnail of the file.

#include "ColorBars.h"
#include "HdrFromSdr.h"
#include "TestVideo.h"

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Av/Picture.h>
#include <Ostrind/Av/Still.h>
#include <Ostrind/Av/VideoReader.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <KFileItem>
#include <KIO/PreviewJob>
#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <KPluginMetaData>
extern "C" {
#include <libavutil/display.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace Conf = Ostrind::Conf;
using PreviewTest::VideoRecipe;

const QString kPluginFile = QStringLiteral(MEDIAUTIL_KIO_PLUGIN);

std::unique_ptr<KIO::ThumbnailCreator> LoadPlugin()
{
    const KPluginMetaData metaData(kPluginFile);
    if (!metaData.isValid()) {
        return nullptr;
    }
    KPluginFactory::Result<KIO::ThumbnailCreator> made =
        KPluginFactory::instantiatePlugin<KIO::ThumbnailCreator>(metaData);
    return std::unique_ptr<KIO::ThumbnailCreator>(made.plugin);
}

// The largest difference of any channel, alpha included, between two pictures of one size.
int LargestDifference(const QImage& a, const QImage& b)
{
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y);
            const QRgb q = right.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

// BT.709 luma of the picture's sRGB values, averaged.
double MeanLuma(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            sum += 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p);
        }
    }
    return sum / (static_cast<double>(rgb.width()) * rgb.height());
}

// The video layer's own thumbnail of a file, fitted as the thumbnailer fits it.
QImage LayerThumbnail(const QString& path, std::uint32_t longest)
{
    Ostrind::Av::VideoReader reader(path.toStdString(), Ostrind::Av::ThumbnailReaderOptions());
    Ostrind::Av::PictureOptions options;
    options.fitLongestSide = longest;
    return Ostrind::Util::ImageUtils().FrameToImage(
        Ostrind::Av::Render(Ostrind::Av::Thumbnail(reader, options).frame,
                            Ostrind::Av::RenderFormat{Ostrind::PIX_FMT_BGR0, Ostrind::PIX_FMT_BGRA}));
}

class KioThumbnail : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString PathOf(const QString& name) const { return m_dir.filePath(name); }

    void Make(const QString& name, const VideoRecipe& recipe) const
    {
        ASSERT_EQ(PreviewTest::WriteTestVideo(PathOf(name), recipe), "");
    }

    // What Dolphin gets for the file: the job starts kio-extras' thumbnail worker, which loads the
    // plugin the file's MIME type maps to among those enabled (ours alone). A null image where the
    // job failed.
    static QImage Preview(const QString& path, const QSize& size)
    {
        const KFileItemList items{KFileItem(QUrl::fromLocalFile(path))};
        const QStringList plugins{QStringLiteral("mediautilthumbnail")};
        auto* job = new KIO::PreviewJob(items, size, &plugins);
        // Not written to the thumbnail cache: each run makes the picture anew.
        job->setScaleType(KIO::PreviewJob::Scaled);
        job->setIgnoreMaximumSize(true);
        QImage got;
        QEventLoop loop;
        QObject::connect(job, &KIO::PreviewJob::gotPreview,
                         [&](const KFileItem&, const QPixmap& preview) { got = preview.toImage(); });
        QObject::connect(job, &KJob::result, &loop, &QEventLoop::quit);
        // Far past any thumbnail of these clips; a job that never ends fails here, not in CTest.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        return got;
    }

    struct Direct {
        QImage image;
        float wraparound = -1;
        bool valid = false;
    };

    // As the worker calls the plugin: the target already in device pixels.
    static Direct Create(const QString& path, const QSize& target, qreal dpr = 1, float sequenceIndex = 0)
    {
        const std::unique_ptr<KIO::ThumbnailCreator> creator = LoadPlugin();
        EXPECT_NE(creator, nullptr) << kPluginFile.toStdString();
        if (!creator) {
            return {};
        }
        const KIO::ThumbnailResult result = creator->create(KIO::ThumbnailRequest(
            QUrl::fromLocalFile(path), target, QStringLiteral("video/x-matroska"), dpr, sequenceIndex));
        return Direct{result.image(), result.sequenceIndexWraparoundPoint(), result.isValid()};
    }

    QTemporaryDir m_dir;
};

// kio-extras' thumbnail worker, where KIO looks for it: without it no job makes a thumbnail.
bool ThumbnailWorkerInstalled()
{
    const QStringList folders = QCoreApplication::libraryPaths();
    return std::any_of(folders.begin(), folders.end(), [](const QString& folder) {
        return QFileInfo::exists(folder + QStringLiteral("/kf5/kio/thumbnail.so"));
    });
}

// The tests that go through KIO::PreviewJob, as Dolphin does.
class KioPreview : public KioThumbnail {
protected:
    void SetUp() override
    {
        KioThumbnail::SetUp();
#if defined(MEDIAUTIL_KIO_PLUGIN_INSTRUMENTED)
        GTEST_SKIP() << "kio-extras' thumbnail worker cannot load this sanitizer build's plugin";
#endif
        if (!ThumbnailWorkerInstalled()) {
            GTEST_SKIP() << "kio-extras' thumbnail worker (kf5/kio/thumbnail.so) is not installed";
        }
    }
};

TEST_F(KioThumbnail, ThePluginLoadsWithItsMimeTypes)
{
    const KPluginMetaData metaData(kPluginFile);
    ASSERT_TRUE(metaData.isValid());
    EXPECT_EQ(metaData.pluginId(), QStringLiteral("mediautilthumbnail"));
    EXPECT_TRUE(metaData.supportsMimeType(QStringLiteral("video/mp4")));
    EXPECT_TRUE(metaData.supportsMimeType(QStringLiteral("video/x-matroska")));
    EXPECT_TRUE(metaData.supportsMimeType(QStringLiteral("image/jp2")));
    // Pictures Qt reads stay with KDE's image plugin.
    EXPECT_FALSE(metaData.supportsMimeType(QStringLiteral("image/png")));
    EXPECT_TRUE(metaData.value(QStringLiteral("HandleSequences"), false));
    // Found where KIO looks, under the plugin path the test runs with.
    const QVector<KPluginMetaData> found = KIO::PreviewJob::availableThumbnailerPlugins();
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const KPluginMetaData& plugin) {
        return plugin.pluginId() == QStringLiteral("mediautilthumbnail");
    }));
    EXPECT_NE(LoadPlugin(), nullptr);
}

struct ClipCase {
    const char* name;
    const char* file;
    std::function<void(VideoRecipe&)> change;
    // What the picture itself must show, beyond being the layer's.
    std::function<void(const QImage&)> check;
};

// Whether the pixel is the white bar (75 % grey) or the blue one.
bool WhiteBar(QRgb p)
{
    return std::abs(qRed(p) - 191) < 16 && std::abs(qGreen(p) - 191) < 16 && std::abs(qBlue(p) - 191) < 16;
}
bool BlueBar(QRgb p)
{
    return qBlue(p) > 150 && qRed(p) < 40 && qGreen(p) < 40;
}

// The column in the middle of the white (first) and blue (seventh) bars, of eight, as made.
int BarColumn(std::size_t bar, int width)
{
    return static_cast<int>(Ostrind::Testing::BarCentre(bar, static_cast<std::uint32_t>(width)));
}
constexpr std::size_t kWhite = 0;
constexpr std::size_t kBlue = 6;

const ClipCase kClips[] = {
    {"Plain", "plain.mkv", [](VideoRecipe& r) { r.width = 160, r.height = 120; },
     [](const QImage& image) {
         EXPECT_EQ(image.size(), QSize(128, 96));
         EXPECT_TRUE(WhiteBar(image.pixel(BarColumn(kWhite, 128), 8)));
         EXPECT_TRUE(BlueBar(image.pixel(BarColumn(kBlue, 128), 8)));
         EXPECT_FALSE(image.hasAlphaChannel());
     }},
    {"RotatedPhoneClip", "phone.mp4",
     [](VideoRecipe& r) {
         r.container = "mp4", r.codec = "mpeg4", r.width = 160, r.height = 96;
         std::array<std::int32_t, 9> matrix{};
         av_display_rotation_set(matrix.data(), 90);
         r.displayMatrix = matrix;
     },
     // Turned a quarter clockwise, as players show FFmpeg's 90° display matrix (the layer's
     // rotation tests hold it against FFmpeg's autorotation): the bars run down from white at the
     // top, and their lower quarter, the dark frame marker, is on the left.
     [](const QImage& image) {
         EXPECT_EQ(image.size(), QSize(77, 128));
         EXPECT_TRUE(WhiteBar(image.pixel(50, BarColumn(kWhite, 128))));
         EXPECT_TRUE(BlueBar(image.pixel(50, BarColumn(kBlue, 128))));
         EXPECT_LT(qGreen(image.pixel(8, 64)), 60);
     }},
    {"MirroredClip", "mirror.mp4",
     [](VideoRecipe& r) {
         r.container = "mp4", r.codec = "mpeg4", r.width = 160, r.height = 120;
         std::array<std::int32_t, 9> matrix{};
         av_display_rotation_set(matrix.data(), 0);
         av_display_matrix_flip(matrix.data(), 1, 0);
         r.displayMatrix = matrix;
     },
     [](const QImage& image) {
         EXPECT_EQ(image.size(), QSize(128, 96));
         EXPECT_TRUE(WhiteBar(image.pixel(127 - BarColumn(kWhite, 128), 8)));
         EXPECT_TRUE(BlueBar(image.pixel(127 - BarColumn(kBlue, 128), 8)));
     }},
    {"Interlaced576iWithPixelAspect", "sd.ts",
     [](VideoRecipe& r) {
         r.container = "mpegts", r.codec = "mpeg2video", r.width = 720, r.height = 576, r.sarNum = 16, r.sarDen = 15,
         r.interlaced = true, r.frames = 6, r.matrix = r.barsMatrix = Conf::Matrix::BT470BG;
     },
     // 768 × 576 in square pixels, fitted.
     [](const QImage& image) { EXPECT_EQ(image.size(), QSize(128, 96)); }},
};

void PrintTo(const ClipCase& clip, std::ostream* out)
{
    *out << clip.name;
}

class KioThumbnailClips : public KioPreview, public ::testing::WithParamInterface<ClipCase> {};

// What Dolphin shows is the layer's thumbnail, fitted by the layer (the worker's own scaling never
// runs), upright, mirrored back and deinterlaced.
TEST_P(KioThumbnailClips, PreviewJobGivesTheLayersThumbnail)
{
    const ClipCase& clip = GetParam();
    VideoRecipe recipe;
    clip.change(recipe);
    Make(clip.file, recipe);
    const QString path = PathOf(clip.file);
    const QImage shown = Preview(path, QSize(128, 128));
    ASSERT_FALSE(shown.isNull());
    const QImage layer = LayerThumbnail(path, 128);
    ASSERT_EQ(shown.size(), layer.size());
    EXPECT_LE(LargestDifference(shown, layer), 1);
    clip.check(shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, KioThumbnailClips, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

// PQ tone-mapped, neither dark nor washed out: the picture's brightness is the layer's, and near
// the SDR master the clip was graded from (its white at 203 cd/m²). Through the job, as Dolphin.
TEST_F(KioPreview, HdrIsToneMappedAsTheLayerShowsIt)
{
    VideoRecipe recipe;
    recipe.pixelFormat = "yuv420p10le";
    recipe.width = 256;
    recipe.height = 128;
    recipe.frames = 1;
    recipe.primaries = Conf::Primaries::BT2020;
    recipe.transfer = Conf::Transfer::PQ;
    recipe.matrix = Conf::Matrix::BT2020NCL;
    recipe.masteringPeak = 1000;
    recipe.maxContentLight = 203;
    recipe.maxFrameAverageLight = 122;
    const AvTest::AvFramePtr sdr = AvTest::SdrPatches(recipe.width, recipe.height);
    const AvTest::AvFramePtr hdr = AvTest::MakeHdr(*sdr, recipe.transfer, AV_PIX_FMT_YUV420P10LE);
    ASSERT_EQ(PreviewTest::WritePictureVideo(PathOf("pq.mkv"), recipe, *hdr), "");
    const QImage master = QImage(sdr->data[0], sdr->width, sdr->height, sdr->linesize[0], QImage::Format_RGB888)
                              .scaled(128, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    const QImage shown = Preview(PathOf("pq.mkv"), QSize(128, 128));
    ASSERT_EQ(shown.size(), QSize(128, 64));
    const double mean = MeanLuma(shown);
    EXPECT_NEAR(mean, MeanLuma(LayerThumbnail(PathOf("pq.mkv"), 128)), 1.0);
    EXPECT_NEAR(mean, MeanLuma(master), 12.0);
    RecordProperty("meanLuma", std::to_string(mean));
    RecordProperty("masterMeanLuma", std::to_string(MeanLuma(master)));
}

// Alpha is kept to Dolphin's view, which draws the thumbnail over the view's background.
TEST_F(KioPreview, AlphaIsKept)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        GTEST_SKIP() << "the ffmpeg command is not installed";
    }
    QProcess made;
    made.start(ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "color=c=red@0.5:size=64x48:duration=1,format=yuva420p", "-c:v", "ffv1", PathOf("alpha.mkv")});
    ASSERT_TRUE(made.waitForFinished(60000));
    ASSERT_EQ(made.exitCode(), 0) << made.readAllStandardError().toStdString();
    const QImage shown = Preview(PathOf("alpha.mkv"), QSize(128, 128));
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(64, 48));
    ASSERT_TRUE(shown.hasAlphaChannel());
    const QRgb centre = shown.convertToFormat(QImage::Format_ARGB32).pixel(32, 24);
    EXPECT_NEAR(qAlpha(centre), 128, 2);
    EXPECT_GT(qRed(centre), 200);
    EXPECT_LE(LargestDifference(shown, LayerThumbnail(PathOf("alpha.mkv"), 128)), 1);
}

// The frame number a numbered clip's thumbnail shows, at its full size.
int NumberIn(const QImage& image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    return PreviewTest::NumberShown(grey.constBits(), grey.bytesPerLine(), grey.width(), grey.height());
}

// Hovering steps through the video: index 0 the layer's choice, then the key frames at or before
// 20 %, 35 %, 50 %, 65 % and 80 % of its length, and round again past the wraparound point.
TEST_F(KioThumbnail, SequenceIndexStepsThroughTheVideo)
{
    VideoRecipe recipe;
    recipe.width = 192;
    recipe.height = 144;
    recipe.frames = 100;
    recipe.gopSize = 5;
    recipe.numbered = true;
    Make("long.mkv", recipe);
    const QString path = PathOf("long.mkv");
    const QSize target(256, 256);

    const Direct first = Create(path, target);
    ASSERT_TRUE(first.valid);
    EXPECT_EQ(first.wraparound, 6.0F);
    EXPECT_EQ(first.image.size(), QSize(192, 144));
    const QImage layer = LayerThumbnail(path, 256);
    EXPECT_LE(LargestDifference(first.image, layer), 1);

    const std::array<int, 5> keyFrames{20, 35, 50, 65, 80};
    for (std::size_t step = 1; step <= keyFrames.size(); ++step) {
        SCOPED_TRACE(step);
        const Direct at = Create(path, target, 1, static_cast<float>(step));
        ASSERT_TRUE(at.valid);
        EXPECT_EQ(at.wraparound, 6.0F);
        EXPECT_EQ(NumberIn(at.image), keyFrames[step - 1]);
        // Round again: index 6 is index 0, 7.5 is 1.
        if (step == 1) {
            EXPECT_LE(LargestDifference(Create(path, target, 1, 7.5F).image, at.image), 0);
        }
    }
    EXPECT_LE(LargestDifference(Create(path, target, 1, 6).image, first.image), 0);
}

// The target is in device pixels: the picture fits it and carries the ratio it is drawn at; a
// video smaller than the target is not blown up.
TEST_F(KioThumbnail, FitsTheTargetAtItsDevicePixelRatio)
{
    VideoRecipe recipe;
    recipe.width = 640;
    recipe.height = 360;
    recipe.frames = 2;
    Make("wide.mkv", recipe);
    const struct {
        QSize target;
        qreal dpr;
        QSize size;
    } cases[] = {
        {QSize(128, 128), 1, QSize(128, 72)},
        {QSize(512, 512), 2, QSize(512, 288)},
        {QSize(256, 48), 1, QSize(85, 48)},
        {QSize(1024, 1024), 1, QSize(640, 360)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.target.width() << " x " << c.target.height() << " at " << c.dpr);
        const Direct made = Create(PathOf("wide.mkv"), c.target, c.dpr);
        ASSERT_TRUE(made.valid);
        EXPECT_EQ(made.image.size(), c.size);
        EXPECT_EQ(made.image.devicePixelRatio(), c.dpr);
        EXPECT_EQ(made.image.colorSpace(), QColorSpace(QColorSpace::SRgb));
    }
}

// A picture KDE's plugins cannot read but the layer does, through the job: one picture, no
// sequence to step through.
TEST_F(KioPreview, PicturesKdeDoesNotRead)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        GTEST_SKIP() << "the ffmpeg command is not installed";
    }
    Make("bars.mkv", [] {
        VideoRecipe r;
        r.width = 160, r.height = 120, r.frames = 1;
        return r;
    }());
    const QImage layer = LayerThumbnail(PathOf("bars.mkv"), 128);
    for (const char* name : {"bars.jp2", "bars.j2c", "bars.xwd"}) {
        SCOPED_TRACE(name);
        QProcess made;
        made.start(ffmpeg, {"-nostdin", "-v", "error", "-i", PathOf("bars.mkv"), "-frames:v", "1", "-pix_fmt",
                            std::string(name) == "bars.xwd" ? "rgb24" : "yuv444p", PathOf(name)});
        ASSERT_TRUE(made.waitForFinished(60000));
        ASSERT_EQ(made.exitCode(), 0) << made.readAllStandardError().toStdString();
        const QImage shown = Preview(PathOf(name), QSize(128, 128));
        ASSERT_EQ(shown.size(), QSize(128, 96));
        // The bars as the video shows them, within the codecs' own losses.
        EXPECT_NEAR(MeanLuma(shown), MeanLuma(layer), 3.0);
        const Direct direct = Create(PathOf(name), QSize(128, 128));
        EXPECT_EQ(direct.wraparound, 1.0F);
    }
}

// Standard error, the session's log in a desktop, caught into a file while it lives.
class CapturedStandardError {
public:
    CapturedStandardError() : m_saved(::dup(STDERR_FILENO))
    {
        EXPECT_TRUE(m_file.open());
        std::fflush(stderr);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~CapturedStandardError() { Release(); }
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;

    std::string Text()
    {
        Release();
        m_file.seek(0);
        return m_file.readAll().toStdString();
    }

private:
    void Release()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }

    QTemporaryFile m_file;
    int m_saved;
};

// What the layer cannot read is a failure KIO shows the MIME type's icon for, nothing thrown and
// nothing said on standard error; a named pipe nobody writes to ends within the plugin's time
// limit.
TEST_F(KioThumbnail, BadFilesFailCleanly)
{
    QFile(PathOf("empty.mkv")).open(QIODevice::WriteOnly);
    {
        QFile noise(PathOf("noise.mp4"));
        ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
        QByteArray bytes(4096, '\0');
        for (int i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>((i * 7919) % 251);
        }
        noise.write(bytes);
    }
    ASSERT_EQ(PreviewTest::WriteAudioOnly(PathOf("audio.mkv")), "");
    ASSERT_EQ(PreviewTest::WriteVideoWithBrokenFrame(PathOf("broken.nut"), 1, 0), "");
    for (const char* name : {"empty.mkv", "noise.mp4", "audio.mkv", "broken.nut", "missing.mkv"}) {
        SCOPED_TRACE(name);
        CapturedStandardError said;
        const Direct made = Create(PathOf(name), QSize(128, 128));
        EXPECT_EQ(said.Text(), "");
        EXPECT_FALSE(made.valid);
        EXPECT_TRUE(made.image.isNull());
    }
    EXPECT_FALSE(Create(PathOf("empty.mkv"), QSize()).valid);
}

// FFmpeg's level is the process's: quiet only while the plugin reads, then as the host set it,
// whether the thumbnail was made or not.
TEST_F(KioThumbnail, FfmpegLogLevelIsPutBack)
{
    Make("clip.mkv", VideoRecipe{});
    ASSERT_EQ(PreviewTest::WriteVideoWithBrokenFrame(PathOf("broken.nut"), 1, 0), "");
    const int host = av_log_get_level();
    for (const int level : {AV_LOG_VERBOSE, AV_LOG_ERROR}) {
        av_log_set_level(level);
        EXPECT_TRUE(Create(PathOf("clip.mkv"), QSize(64, 64)).valid);
        EXPECT_EQ(av_log_get_level(), level);
        EXPECT_FALSE(Create(PathOf("broken.nut"), QSize(64, 64)).valid);
        EXPECT_EQ(av_log_get_level(), level);
    }
    av_log_set_level(host);
}

TEST_F(KioThumbnail, NamedPipeEndsWithinTheTimeLimit)
{
    const QString fifo = PathOf("nobody-writes.mkv");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(Create(fifo, QSize(128, 128)).valid);
    EXPECT_LT(timer.elapsed(), 30000);
}

} // namespace
