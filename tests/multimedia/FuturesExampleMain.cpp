// SPDX-License-Identifier: MIT
// Runs the QFuture example of docs/usage.md offscreen: a clip's thumbnail reaches its label, a
// missing file's reason reaches its label as text. Exit 0 when both do, 1 otherwise.

#include "FuturesExample.h"
#include "TestVideo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mkv");
    PreviewTest::VideoRecipe recipe;
    recipe.width = 320;
    recipe.height = 240;
    if (const std::string written = PreviewTest::WriteTestVideo(path, recipe); !written.empty()) {
        std::fprintf(stderr, "cannot make the clip: %s\n", written.c_str());
        return 1;
    }
    QLabel shown;
    QLabel missing;
    ShowThumbnail(shown, path);
    ShowThumbnail(missing, dir.filePath("none.mkv"));
    {
        // Deleted before its thumbnail is made: cancelled, and nothing reaches a label gone.
        QLabel gone;
        ShowThumbnail(gone, path);
    }
    QElapsedTimer waited;
    waited.start();
    while ((shown.pixmap(Qt::ReturnByValue).isNull() || missing.text().isEmpty()) && waited.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (shown.pixmap(Qt::ReturnByValue).size() != QSize(256, 192)) {
        std::fprintf(stderr, "the label shows no 256 x 192 thumbnail\n");
        return 1;
    }
    if (!missing.text().contains("none.mkv")) {
        std::fprintf(stderr, "the missing file's label says \"%s\"\n", qPrintable(missing.text()));
        return 1;
    }
    return 0;
}
