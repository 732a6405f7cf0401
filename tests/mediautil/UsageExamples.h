// SPDX-License-Identifier: MIT
#pragma once

// The examples of docs/usage.md, compiled into UsageExamplesTest.

#include <MediaUtil/ImageUtils.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QThreadPool>
#include <QtGlobal>

#include <cstdint>
#include <string>

namespace Examples {

// The label's pixmap, as Qt 5 and Qt 6 each give it.
inline QPixmap PixmapOf(const QLabel& label)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return label.pixmap(Qt::ReturnByValue);
#else
    return label.pixmap();
#endif
}

boost::intrusive_ptr<Ostrind::Proc::IDataVideo> ImportPicture(const Ostrind::Util::ImageUtils& utils,
                                                              const QString& path);

boost::intrusive_ptr<Ostrind::Proc::IDataVideo> FlatYuvFrame(std::uint32_t width, std::uint32_t height, std::uint8_t y,
                                                             std::uint8_t u, std::uint8_t v);

void ShowFrameFromWorker(QLabel* label, const Ostrind::Util::ImageUtils& utils,
                         const boost::intrusive_ptr<Ostrind::Proc::IDataVideo>& frame);

// The handle is taken by value, so the caller's own handle still refers to the unconverted frame
// afterwards.
boost::intrusive_ptr<Ostrind::Proc::IDataVideo>
ToBgr0WithRepeatedChroma(boost::intrusive_ptr<Ostrind::Proc::IDataVideo> frame);

void LendThreadPool(QThreadPool& pool);
void TakeThreadPoolBack();

} // namespace Examples

// At global scope, as the document shows it (ShowFrameExample.cpp).
void ShowFrame(QLabel& label, const Ostrind::Util::ImageUtils& utils,
               const boost::intrusive_ptr<Ostrind::Proc::IDataVideo>& frame);

// "Showing FFmpeg video" (VideoExample.cpp, ThumbnailExample.cpp).
int PlayVideo(QLabel& label, const Ostrind::Util::ImageUtils& utils, const std::string& path);
QImage ThumbnailOf(const Ostrind::Util::ImageUtils& utils, const std::string& path);
