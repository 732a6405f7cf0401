// SPDX-License-Identifier: MIT
#pragma once

// image://mediautil/<file>?at=<seconds>&fit=<pixels>: pictures of video files for QML's Image,
// made by the bridge's futures on the framework's threads.

#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>

namespace Ostrind {
namespace Util {

// One request: the future of its picture, watched on the thread that made the response (Qt's
// pixmap reader, which runs an event loop).
class VideoImageResponse final : public QQuickImageResponse {
public:
    explicit VideoImageResponse(QFuture<QImage> future);
    QQuickTextureFactory* textureFactory() const override;
    QString errorString() const override;
    // The view no longer needs the picture: the future is cancelled, which stops its reader.
    void cancel() override;

private:
    void Done();

    QFutureWatcher<QImage> m_watcher;
    QImage m_image;
    QString m_error;
};

// The provider `import MediaUtil` installs as "mediautil". The id is the file's path
// (percent-encoded where a URL needs it), with an optional query: `at` a time in seconds (the
// picture on screen then, Av::PictureAt), else the thumbnail (Av::Thumbnail); `fit` the longest
// side in pixels, else the larger side of the Image's sourceSize, else 256 for a thumbnail and the
// shown size for a time. Thread-safe: Qt calls it from its pixmap reader's thread.
class VideoImageProvider final : public QQuickAsyncImageProvider {
public:
    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;
};

} // namespace Util
} // namespace Ostrind
