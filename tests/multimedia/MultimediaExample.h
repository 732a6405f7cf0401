// SPDX-License-Identifier: MIT
#pragma once

// The Qt Multimedia example of docs/usage.md, built and run by the player tests.

#include <QLabel>
#include <QMediaPlayer>
#include <QUrl>
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QVideoSink>

void PlayInto(QMediaPlayer& player, QVideoSink& sink, QLabel& label, const QUrl& source);
#else
// example for docs/usage.md
#include <QAbstractVideoSurface>
#include <QLabel>

// Shows a QMediaPlayer's frames in `label` (player.setVideoOutput(&surface)).
class LabelSurface final : public QAbstractVideoSurface {
public:
    explicit LabelSurface(QLabel& label) : m_label(label) {}
    QList<QVideoFrame::PixelFormat> supportedPixelFormats(QAbstractVideoBuffer::HandleType type) const override;
    bool present(const QVideoFrame& frame) override;

private:
    QLabel& m_label;
};
// end of example

#include <QImage>
#include <QVideoSurfaceFormat>

QImage UprightImage(const QMediaPlayer& player, const QVideoFrame& frame, const QVideoSurfaceFormat& format);
#endif
