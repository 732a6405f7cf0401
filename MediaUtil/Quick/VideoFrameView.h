// SPDX-License-Identifier: MIT
#pragma once

// VideoFrameView: a QVideoSink's frames painted through the bridge (colours, pixel aspect,
// rotation, HDR tone mapping), for players that want the video layer's picture instead of Qt's
// VideoOutput. MediaPlayer { videoOutput: view } plays into it.

#include <MediaUtil/VideoFrameUtils.h>

#include <QImage>
#include <QMutex>
#include <QQuickPaintedItem>
#include <QSize>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>

namespace Ostrind {
namespace Util {

class VideoFrameView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The sink a MediaPlayer plays into (MediaPlayer.videoOutput takes the view itself).
    Q_PROPERTY(QVideoSink* videoSink READ videoSink CONSTANT)
    // The pixel aspect ratio Qt 6's frames do not carry; empty (0 × 0): square.
    Q_PROPERTY(QSize pixelAspectRatio READ pixelAspectRatio WRITE setPixelAspectRatio NOTIFY pixelAspectRatioChanged)
    // Frames shown so far, and the size of the last one as shown (square pixels, upright).
    Q_PROPERTY(int framesShown READ framesShown NOTIFY frameShown)
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameShown)
    // Why the last frame could not be shown (VideoFrameError's text); empty when it was.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit VideoFrameView(QQuickItem* parent = nullptr);

    Q_INVOKABLE QVideoSink* videoSink() const;
    QSize pixelAspectRatio() const;
    void setPixelAspectRatio(const QSize& ratio);
    int framesShown() const;
    QSize frameSize() const;
    QString error() const;

    // The last picture, fitted into the item with its shape kept, on a black ground.
    void paint(QPainter* painter) override;

signals:
    void pixelAspectRatioChanged();
    void frameShown();
    void errorChanged();

private:
    // On whatever thread the sink is given frames (the backend's): the picture is made there, so
    // that the GUI thread only paints it.
    void Show(const QVideoFrame& frame);

    QVideoSink* m_sink;
    mutable QMutex m_mutex;
    QImage m_picture;
    QSize m_ratio;
    int m_frames = 0;
    QString m_error;
};

} // namespace Util
} // namespace Ostrind
