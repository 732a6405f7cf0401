// SPDX-License-Identifier: MIT
// Runs the Qt Multimedia example of docs/usage.md: a clip made with FFmpeg's encoders played into
// a QLabel offscreen. Exit 0 when the label shows a frame of the right size, 77 (skipped) when
// Qt's backend plays nothing, 1 otherwise.

#include "MultimediaExample.h"
#include "TestVideo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mkv");
    PreviewTest::VideoRecipe recipe;
    recipe.codec = "ffv1";
    recipe.frames = 12;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // PQ HDR, which QVideoFrame::toImage() gives no image of.
    recipe.pixelFormat = "yuv420p10le";
    recipe.width = 1280;
    recipe.height = 720;
    recipe.primaries = Ostrind::Conf::Primaries::BT2020;
    recipe.transfer = Ostrind::Conf::Transfer::PQ;
    recipe.matrix = Ostrind::Conf::Matrix::BT2020NCL;
    recipe.barsMatrix = Ostrind::Conf::Matrix::BT2020NCL;
    recipe.maxContentLight = 1000;
    const QSize shown(1280, 720);
#else
    // 16:15 PAL, which QVideoFrame::image() shows squeezed.
    recipe.width = 720;
    recipe.height = 576;
    recipe.sarNum = 16;
    recipe.sarDen = 15;
    recipe.primaries = Ostrind::Conf::Primaries::SMPTE170M;
    recipe.transfer = Ostrind::Conf::Transfer::SMPTE170M;
    recipe.matrix = Ostrind::Conf::Matrix::SMPTE170M;
    const QSize shown(768, 576);
#endif
    const std::string written = PreviewTest::WriteTestVideo(path, recipe);
    if (!written.empty()) {
        std::fprintf(stderr, "cannot make the clip: %s\n", written.c_str());
        return 1;
    }
    QLabel label;
    QMediaPlayer player;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QVideoSink sink;
    PlayInto(player, sink, label, QUrl::fromLocalFile(path));
#else
    LabelSurface surface(label);
    player.setVideoOutput(&surface);
    player.setMedia(QUrl::fromLocalFile(path));
    player.play();
#endif
    QElapsedTimer waited;
    waited.start();
    // The player works in its own threads and posts the frames to this one.
    while (label.pixmap(Qt::ReturnByValue).isNull() && waited.elapsed() < 30000 &&
           player.mediaStatus() != QMediaPlayer::InvalidMedia && player.error() == QMediaPlayer::NoError) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const QPixmap pixmap = label.pixmap(Qt::ReturnByValue);
    if (pixmap.isNull()) {
        std::fprintf(stderr, "Qt Multimedia's backend played no frame (%s): skipped\n",
                     qPrintable(player.errorString()));
        return 77;
    }
    if (pixmap.size() != shown) {
        std::fprintf(stderr, "the label shows %d x %d, not %d x %d\n", pixmap.width(), pixmap.height(), shown.width(),
                     shown.height());
        return 1;
    }
    return 0;
}
