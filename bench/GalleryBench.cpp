// SPDX-License-Identifier: MIT
// A gallery's thumbnails: 300 small clips through ThumbnailAsync (the framework's threads), against
// the same calls on Qt's global QThreadPool by hand, as an application would write them. Prints
// the wall time of each, the best of three rounds. Usage: mediautil-bench-gallery [clips]

#include "TestVideo.h"

#include <MediaUtil/ImageUtils.h>
#include <MediaUtil/VideoFutures.h>
#include <Ostrind/Av/Still.h>
#include <Ostrind/Av/VideoReader.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Writes the clips once into a temporary directory, then times both ways of making thumbnails over
// the same files in each round. Each timing runs from the first submission until the last
// thumbnail is finished. The lowest times carry across rounds, and a clip that cannot be written
// or a null thumbnail ends the run with 1 before any figures are printed.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int clips = argc > 1 ? std::atoi(argv[1]) : 300;
    QTemporaryDir dir;
    std::vector<QString> paths;
    for (int i = 0; i < clips; ++i) {
        PreviewTest::VideoRecipe recipe;
        recipe.width = 320;
        recipe.height = 240;
        recipe.frames = 12;
        recipe.codec = "mpeg4";
        recipe.container = "mp4";
        paths.push_back(dir.filePath(QStringLiteral("clip%1.mp4").arg(i)));
        if (const std::string error = PreviewTest::WriteTestVideo(paths.back(), recipe); !error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    Ostrind::Util::VideoTaskOptions options;
    options.fitLongestSide = 128;
    // -1 means no round measured yet, since 0 ms is a possible reading.
    qint64 futures = -1;
    qint64 pool = -1;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        std::vector<QFuture<QImage>> pending;
        // Every call is made before any result is awaited; waiting inside this loop would run the
        // clips one by one.
        for (const QString& path : paths) {
            pending.push_back(Ostrind::Util::ThumbnailAsync(path, options));
        }
        // result() blocks until its future finishes, so the loop ends with the slowest clip
        // whatever the completion order.
        for (QFuture<QImage>& future : pending) {
            if (future.result().isNull()) {
                return 1;
            }
        }
        // Rounds of 90, 70 and 80 ms leave 70.
        futures = futures < 0 ? timer.elapsed() : std::min(futures, timer.elapsed());

        timer.restart();
        std::atomic<int> made{0};
        for (const QString& path : paths) {
            // The path is copied into the task, while the counter is shared by reference and
            // atomic because several pool threads increment it.
            QThreadPool::globalInstance()->start([path, &made] {
                Ostrind::Av::VideoReader reader(path.toStdString(), Ostrind::Av::ThumbnailReaderOptions());
                Ostrind::Av::PictureOptions picture;
                // Must match options.fitLongestSide, or the two sides do different work.
                picture.fitLongestSide = 128;
                const QImage image =
                    Ostrind::Util::ImageUtils().FrameToImage(Ostrind::Av::Thumbnail(reader, picture).frame);
                if (!image.isNull()) {
                    ++made;
                }
            });
        }
        // Also keeps made alive until the last task has used it.
        QThreadPool::globalInstance()->waitForDone();
        if (made != clips) {
            return 1;
        }
        pool = pool < 0 ? timer.elapsed() : std::min(pool, timer.elapsed());
    }
    std::printf("gallery of %d clips (320x240 MPEG-4 in MP4, thumbnails of 128): ThumbnailAsync %lld ms, "
                "QThreadPool by hand %lld ms (%d threads)\n",
                clips, static_cast<long long>(futures), static_cast<long long>(pool),
                QThreadPool::globalInstance()->maxThreadCount());
    return 0;
}
