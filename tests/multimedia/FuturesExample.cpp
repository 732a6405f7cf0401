// SPDX-License-Identifier: MIT
#include "FuturesExample.h"

// example for docs/usage.md
#include <MediaUtil/VideoFutures.h>

#include <QFutureWatcher>
#include <QLabel>
#include <QPixmap>

// Shows the thumbnail of the video at `path` in `label` once it is made, the GUI thread never
// waiting; deleting the label cancels the work.
void ShowThumbnail(QLabel& label, const QString& path)
{
    auto* watcher = new QFutureWatcher<QImage>(&label);
    QObject::connect(watcher, &QFutureWatcher<QImage>::finished, &label, [watcher, &label] {
        watcher->deleteLater();
        try {
            watcher->waitForFinished();                // finished already: throws what the work threw, if anything
            if (watcher->future().resultCount() > 0) { // none once cancelled
                label.setPixmap(QPixmap::fromImage(watcher->result()));
            }
        } catch (const Ostrind::Util::VideoTaskError& error) {
            // error.kind() says which: Ostrind::Util::VideoTaskErrorKind::UnknownFormat, ...
            label.setText(error.message());
        }
    });
    QObject::connect(&label, &QObject::destroyed, watcher, &QFutureWatcher<QImage>::cancel);
    watcher->setFuture(Ostrind::Util::ThumbnailAsync(path));
}
// end of example
