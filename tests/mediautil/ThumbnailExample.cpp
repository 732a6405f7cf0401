// SPDX-License-Identifier: MIT
// The thumbnail example of docs/usage.md, includes and all, word for word between the markers
// (docs_examples checks); VideoExampleTest runs it.

#include "UsageExamples.h"

// example for docs/usage.md
#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Av/Still.h>

#include <QImage>

#include <string>

// A thumbnail of a video file, its longest side 256 pixels, upright and in its colours. Throws
// Ostrind::Av::VideoInputError for a file that is no video it can read.
QImage ThumbnailOf(const Ostrind::Util::ImageUtils& utils, const std::string& path)
{
    Ostrind::Av::VideoReader reader(path, Ostrind::Av::ThumbnailReaderOptions());
    Ostrind::Av::PictureOptions options;
    options.fitLongestSide = 256;
    return utils.FrameToImage(Ostrind::Av::Thumbnail(reader, options).frame);
}
// end of example
