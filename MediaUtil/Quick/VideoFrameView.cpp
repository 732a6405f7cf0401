// SPDX-License-Identifier: MIT
#include "VideoFrameView.h"

#include <QMutexLocker>
#include <QPainter>

namespace Ostrind {
namespace Util {

VideoFrameView::VideoFrameView(QQuickItem* parent) : QQuickPaintedItem(parent), m_sink(new QVideoSink(this))
{
    // A direct connection runs Show() in the thread that emits the signal; the default would queue
    // it to the item's thread and convert the frame there.
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &VideoFrameView::Show, Qt::DirectConnection);
}

QVideoSink* VideoFrameView::videoSink() const
{
    return m_sink;
}

QSize VideoFrameView::pixelAspectRatio() const
{
    const QMutexLocker lock(&m_mutex);
    return m_ratio;
}

void VideoFrameView::setPixelAspectRatio(const QSize& ratio)
{
    {
        // The lock ends before the signal is emitted: a handler that reads the property takes the
        // same mutex, which is not recursive, and would deadlock.
        const QMutexLocker lock(&m_mutex);
        if (ratio == m_ratio) {
            return;
        }
        m_ratio = ratio;
    }
    emit pixelAspectRatioChanged();
}

int VideoFrameView::framesShown() const
{
    const QMutexLocker lock(&m_mutex);
    return m_frames;
}

QSize VideoFrameView::frameSize() const
{
    const QMutexLocker lock(&m_mutex);
    return m_picture.size();
}

QString VideoFrameView::error() const
{
    const QMutexLocker lock(&m_mutex);
    return m_error;
}

void VideoFrameView::Show(const QVideoFrame& frame)
{
    VideoFrameImageOptions options;
    const QSize ratio = pixelAspectRatio();
    // A ratio never set is -1 × -1 and fails this test like 0 × 0, which leaves the option empty.
    if (ratio.width() > 0 && ratio.height() > 0) {
        options.pixelAspectRatio = ratio;
    }
    QImage picture;
    QString error;
    try {
        picture = VideoFrameToImage(frame, options);
    } catch (const std::exception& refused) {
        error = QString::fromUtf8(refused.what());
    }
    if (picture.isNull() && error.isEmpty()) {
        return; // the end of the stream: the last picture stays
    }
    bool errorChanged = false;
    {
        const QMutexLocker lock(&m_mutex);
        // A run of frames refused for the same reason signals once, and the next good frame
        // signals again as it clears the text.
        errorChanged = m_error != error;
        m_error = error;
        // A refused frame changes neither the picture nor the count.
        if (!picture.isNull()) {
            m_picture = std::move(picture);
            ++m_frames;
        }
    }
    // Signals and update() belong to the GUI thread.
    QMetaObject::invokeMethod(
        this,
        [this, errorChanged, shown = error.isEmpty()] {
            if (errorChanged) {
                emit this->errorChanged();
            }
            if (shown) {
                emit frameShown();
                update();
            }
        },
        Qt::QueuedConnection);
}

void VideoFrameView::paint(QPainter* painter)
{
    QImage picture;
    {
        const QMutexLocker lock(&m_mutex);
        // Copying a QImage shares its pixels, so the lock is brief and drawing does not hold up
        // Show().
        picture = m_picture;
    }
    const QRectF bounds = boundingRect();
    painter->fillRect(bounds, Qt::black);
    if (picture.isNull()) {
        return;
    }
    // A 1920 × 1080 picture in a 400 × 400 item becomes 400 × 225, placed at (0, 87.5).
    QSizeF shown = QSizeF(picture.size()).scaled(bounds.size(), Qt::KeepAspectRatio);
    const QRectF target(bounds.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, picture);
}

} // namespace Util
} // namespace Ostrind
