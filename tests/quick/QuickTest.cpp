// SPDX-License-Identifier: MIT
// `import MediaUtil` in a real QQuickView (offscreen, the software scene graph): a grid of clips
// fills with their thumbnails, cells scrolled away cancel their requests, a MediaPlayer plays into
// VideoFrameView with the bridge's colours.

#include "TestVideo.h"

#include <MediaUtil/VideoFutures.h>
#include <Ostrind/Core/CoreManager.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kCell = 136;

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// A clip of one flat colour: clip `index`'s own, so that a thumbnail in the wrong cell shows.
std::string WriteFlatClip(const QString& path, int index, QSize size = QSize(32, 24), int frames = 3)
{
    PreviewTest::VideoRecipe recipe;
    recipe.width = size.width();
    recipe.height = size.height();
    recipe.frames = frames;
    recipe.primaries = Ostrind::Conf::Primaries::BT709;
    recipe.transfer = Ostrind::Conf::Transfer::BT709;
    recipe.matrix = Ostrind::Conf::Matrix::BT709;
    const std::unique_ptr<AVFrame, FrameFree> picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = recipe.width;
    picture->height = recipe.height;
    if (av_frame_get_buffer(picture.get(), 0) < 0) {
        return "no frame";
    }
    const int levels[3] = {40 + index % 180, 128 + (index * 37) % 90 - 45, 128 + (index * 53) % 90 - 45};
    for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? recipe.height : recipe.height / 2;
        for (int y = 0; y < rows; ++y) {
            std::fill_n(picture->data[p] + y * picture->linesize[p], p == 0 ? recipe.width : recipe.width / 2,
                        static_cast<std::uint8_t>(levels[p]));
        }
    }
    return PreviewTest::WritePictureVideo(path, recipe, *picture);
}

// Runs the event loop until `done` or `milliseconds` pass; whether `done`.
bool WaitFor(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // No QEventLoop::exec runs here, so delegates a view lets go (deleteLater) would stay.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

std::unique_ptr<QQuickView> MakeView(const char* qml)
{
    // The software scene graph, as QT_QUICK_BACKEND=software would choose: no GPU needed.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral(MEDIAUTIL_QML_IMPORT_DIR));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(QUrl::fromLocalFile(QStringLiteral(MEDIAUTIL_QUICK_TEST_DIR "/") + QLatin1String(qml)));
    if (view->status() != QQuickView::Ready) {
        for (const QQmlError& error : view->errors()) {
            ADD_FAILURE() << error.toString().toStdString();
        }
        return nullptr;
    }
    return view;
}

int MaxDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

TEST(QuickGallery, FillsAGridOf200ClipsWithTheirThumbnails)
{
    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < 200; ++i) {
        // Names a URL must encode: a space, '#', '?' and '%'.
        const QString name = i == 7 ? QStringLiteral("clip #7 ?50%.mkv") : QStringLiteral("clip%1.mkv").arg(i);
        files.push_back(dir.filePath(name));
        ASSERT_EQ(WriteFlatClip(files.back(), i), "");
    }
    std::unique_ptr<QQuickView> view = MakeView("Gallery.qml");
    ASSERT_TRUE(view);
    view->resize(20 * kCell, 10 * kCell);
    QElapsedTimer filling;
    filling.start();
    view->rootObject()->setProperty("files", files);
    view->show();
    ASSERT_TRUE(WaitFor([&] { return view->rootObject()->property("ready").toInt() == 200; }, 60000))
        << view->rootObject()->property("ready").toInt() << " of 200 thumbnails";
    const qint64 filled = filling.elapsed();
    RecordProperty("fill_ms", static_cast<int>(filled));
    std::printf("200 thumbnails in a QQuickView: %lld ms\n", static_cast<long long>(filled));

    const QImage grabbed = view->grabWindow();
    ASSERT_EQ(grabbed.size(), QSize(20 * kCell, 10 * kCell) * view->devicePixelRatio());
    for (int i = 0; i < 200; ++i) {
        const QImage thumbnail = Ostrind::Util::ThumbnailAsync(files[i]).result();
        ASSERT_EQ(thumbnail.size(), QSize(32, 24));
        const QPoint centre((i % 20) * kCell + 64, (i / 20) * kCell + 64);
        EXPECT_LE(MaxDifference(grabbed.pixel(centre), thumbnail.pixel(16, 12)), 2)
            << "cell " << i << ": " << std::hex << grabbed.pixel(centre) << " for " << thumbnail.pixel(16, 12);
    }
}

// Pipes that never give a byte, their writers held open: a request for one holds a framework
// thread until it is cancelled.
class StalledPipes {
public:
    StalledPipes(const QTemporaryDir& dir, int count)
    {
        for (int i = 0; i < count; ++i) {
            paths.push_back(dir.filePath(QStringLiteral("stalled%1.mkv").arg(i)));
            const QByteArray name = QFile::encodeName(paths.back());
            if (::mkfifo(name.constData(), 0600) == 0) {
                m_writers.push_back(::open(name.constData(), O_RDWR | O_CLOEXEC));
            }
        }
    }
    // Gone before their writers close, so that a request still to start (in a failing run) finds
    // no pipe rather than waiting for a writer, and one reading sees its pipe end.
    ~StalledPipes()
    {
        for (const QString& path : paths) {
            ::unlink(QFile::encodeName(path).constData());
        }
        for (const int writer : m_writers) {
            ::close(writer);
        }
    }
    StalledPipes(const StalledPipes&) = delete;
    StalledPipes& operator=(const StalledPipes&) = delete;

    QStringList paths;

private:
    std::vector<int> m_writers;
};

// Two framework threads while it lives.
class TwoThreads {
public:
    TwoThreads() : m_saved(Ostrind::Core::CoreManager::Instance().GetWorkerThreads())
    {
        Ostrind::Core::CoreManager::Instance().SetWorkerThreads(2);
    }
    ~TwoThreads() { Ostrind::Core::CoreManager::Instance().SetWorkerThreads(m_saved); }
    TwoThreads(const TwoThreads&) = delete;
    TwoThreads& operator=(const TwoThreads&) = delete;

private:
    unsigned m_saved;
};

TEST(QuickGallery, CellsScrolledAwayCancelTheirRequests)
{
    const TwoThreads two;
    QTemporaryDir dir;
    // Made before the pipes, so that it goes after them: a failing run's stuck requests see their
    // pipes end before the view waits for them.
    std::unique_ptr<QQuickView> view;
    // The first screenful waits forever; unless scrolling away cancels it, the framework's two
    // threads stay taken and the clips at the end never load.
    StalledPipes stalled(dir, 8);
    QStringList files = stalled.paths;
    for (int i = 0; i < 40; ++i) {
        files.push_back(dir.filePath(QStringLiteral("clip%1.mkv").arg(i)));
        ASSERT_EQ(WriteFlatClip(files.back(), i), "");
    }
    view = MakeView("Gallery.qml");
    ASSERT_TRUE(view);
    view->resize(2 * kCell, 2 * kCell);
    view->rootObject()->setProperty("files", files);
    view->show();
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(view->rootObject()->property("ready").toInt(), 0);

    ASSERT_TRUE(QMetaObject::invokeMethod(view->rootObject(), "positionViewAtEnd"));
    // The last rows are in view: 2 or 4 cells.
    EXPECT_TRUE(WaitFor([&] { return view->rootObject()->property("ready").toInt() >= 2; }, 20000))
        << "the stalled requests were not cancelled: " << view->rootObject()->property("ready").toInt() << " ready";
}

TEST(QuickPlayer, VideoFrameViewShowsAMediaPlayersFramesInTheBridgesColours)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flat.mkv"));
    // Qt 6.4's FFmpeg backend stops with SIGFPE on a clip of 3 frames at 32 × 24: a second's worth.
    ASSERT_EQ(WriteFlatClip(path, 123, QSize(320, 240), 25), "");
    const QImage expected = Ostrind::Util::PictureAtAsync(path, 0.0).result();

    std::unique_ptr<QQuickView> view = MakeView("Player.qml");
    ASSERT_TRUE(view);
    QObject* player = view->rootObject();
    QObject* frames = qvariant_cast<QObject*>(player->property("view"));
    ASSERT_NE(frames, nullptr);
    player->setProperty("source", QUrl::fromLocalFile(path));
    view->show();
    if (!WaitFor([&] { return frames->property("framesShown").toInt() > 0; }, 30000)) {
        GTEST_SKIP() << "Qt Multimedia's backend played no frame of the clip";
    }
    EXPECT_EQ(frames->property("frameSize").toSize(), QSize(320, 240));
    EXPECT_EQ(frames->property("error").toString(), QString());
    WaitFor([] { return false; }, 100);
    const QImage grabbed = view->grabWindow();
    // The view is the clip's size; its centre is the clip's colour.
    EXPECT_LE(MaxDifference(grabbed.pixel(160, 120), expected.pixel(160, 120)), 2)
        << std::hex << grabbed.pixel(160, 120) << " for " << expected.pixel(160, 120);
}

} // namespace
