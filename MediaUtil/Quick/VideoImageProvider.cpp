// SPDX-License-Identifier: MIT
#include "VideoImageProvider.h"

#include <MediaUtil/VideoFutures.h>

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace Ostrind {
namespace Util {

VideoImageResponse::VideoImageResponse(QFuture<QImage> future)
{
    // Connected before the future is set, so that one already finished is not missed.
    connect(&m_watcher, &QFutureWatcher<QImage>::finished, this, &VideoImageResponse::Done);
    m_watcher.setFuture(std::move(future));
}

void VideoImageResponse::Done()
{
    try {
        m_watcher.waitForFinished(); // finished: throws what the work threw
        // A cancelled future can finish without a result, and result() must not be called then.
        if (m_watcher.future().resultCount() > 0) {
            m_image = m_watcher.result();
        } else {
            m_error = QStringLiteral("cancelled");
        }
    } catch (const VideoTaskError& error) {
        m_error = error.message();
    }
    // Emitted for a picture, an error and a cancellation alike, because Qt waits for it before it
    // takes the texture or the error.
    emit finished();
}

QQuickTextureFactory* VideoImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(m_image);
}

QString VideoImageResponse::errorString() const
{
    return m_error;
}

void VideoImageResponse::cancel()
{
    m_watcher.cancel();
}

QQuickImageResponse* VideoImageProvider::requestImageResponse(const QString& id, const QSize& requestedSize)
{
    // Split at the last question mark and before decoding: "/a?b.mp4?at=2" gives "/a?b.mp4" and
    // "at=2". Without a query, a question mark in the name has to be written %3F.
    const qsizetype mark = id.lastIndexOf(QLatin1Char('?'));
    const QString path = QUrl::fromPercentEncoding(id.left(mark < 0 ? id.size() : mark).toUtf8());
    const QUrlQuery query(mark < 0 ? QString() : id.mid(mark + 1));
    VideoTaskOptions options;
    bool fine = true;
    const uint fit = query.queryItemValue(QStringLiteral("fit")).toUInt(&fine);
    // A missing, malformed or zero `fit` falls through to the requested size; 320 × 0 there gives
    // 320.
    if (fine && fit > 0) {
        options.fitLongestSide = fit;
    } else if (requestedSize.isValid() && std::max(requestedSize.width(), requestedSize.height()) > 0) {
        options.fitLongestSide = static_cast<std::uint32_t>(std::max(requestedSize.width(), requestedSize.height()));
    }
    if (query.hasQueryItem(QStringLiteral("at"))) {
        const double at = query.queryItemValue(QStringLiteral("at")).toDouble(&fine);
        // A time that is no number fails as the layer fails a negative one.
        return new VideoImageResponse(PictureAtAsync(path, fine && std::isfinite(at) ? at : -1.0, options));
    }
    return new VideoImageResponse(ThumbnailAsync(path, options));
}

} // namespace Util
} // namespace Ostrind
