#pragma once

// The examples of docs/usage.md, compiled into UsageExamplesTest.

#include <MediaUtil/ImageUtils.h>

#include <QLabel>

#include <cstdint>
#include <string>

namespace Examples {

void ShowFrame(QLabel& label, const Ostrind::Util::ImageUtils& utils,
               const boost::intrusive_ptr<Ostrind::Proc::IDataVideo>& frame);

boost::intrusive_ptr<Ostrind::Proc::IDataVideo> ImportPicture(const Ostrind::Util::ImageUtils& utils,
                                                              const QString& path);

boost::intrusive_ptr<Ostrind::Proc::IDataVideo> FlatYuvFrame(std::uint32_t width, std::uint32_t height, std::uint8_t y,
                                                             std::uint8_t u, std::uint8_t v);

void ShowFrameFromWorker(QLabel* label, const Ostrind::Util::ImageUtils& utils,
                         const boost::intrusive_ptr<Ostrind::Proc::IDataVideo>& frame);

} // namespace Examples

// "Showing FFmpeg video" (VideoExample.cpp).
int PlayVideo(QLabel& label, const Ostrind::Util::ImageUtils& utils, const std::string& path);
