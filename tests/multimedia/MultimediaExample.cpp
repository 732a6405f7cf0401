// SPDX-License-Identifier: MIT
#include "MultimediaExample.h"

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// example for docs/usage.md
#include <MediaUtil/VideoFrameUtils.h>

#include <QLabel>
#include <QMediaPlayer>
#include <QPixmap>
#include <QVideoSink>

// Plays `source` into `label`, every frame in its colours (HDR tone-mapped) and turned upright.
void PlayInto(QMediaPlayer& player, QVideoSink& sink, QLabel& label, const QUrl& source)
{
    player.setVideoSink(&sink);
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &label, [&label](const QVideoFrame& frame) {
        // Null for a frame that cannot be read (a texture); the reason is in the log.
        const QImage image = Ostrind::Util::VideoFrameToImage(frame);
        if (!image.isNull()) {
            label.setPixmap(QPixmap::fromImage(image));
        }
    });
    player.setSource(source);
    player.play();
}
// end of example
#else
// example for docs/usage.md
#include <MediaUtil/VideoFrameUtils.h>

#include <QPixmap>

QList<QVideoFrame::PixelFormat> LabelSurface::supportedPixelFormats(QAbstractVideoBuffer::HandleType type) const
{
    if (type != QAbstractVideoBuffer::NoHandle) {
        return {};
    }
    return {QVideoFrame::Format_YUV420P, QVideoFrame::Format_NV12, QVideoFrame::Format_YUYV, QVideoFrame::Format_RGB32};
}

bool LabelSurface::present(const QVideoFrame& frame)
{
    // Qt 5 keeps the Y'CbCr colour space and the pixel aspect in the surface's format.
    const QImage image = Ostrind::Util::VideoFrameToImage(frame, surfaceFormat());
    if (!image.isNull()) {
        m_label.setPixmap(QPixmap::fromImage(image));
    }
    return true;
}
// end of example

// example for docs/usage.md
#include <QMediaMetaData>

// A frame of `player`'s turned upright as the file says.
QImage UprightImage(const QMediaPlayer& player, const QVideoFrame& frame, const QVideoSurfaceFormat& format)
{
    Ostrind::Util::VideoFrameImageOptions options;
    options.rotation = player.metaData(QMediaMetaData::Orientation).toInt();
    return Ostrind::Util::VideoFrameToImage(frame, format, options);
}
// end of example
#endif
