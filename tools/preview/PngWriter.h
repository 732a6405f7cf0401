// SPDX-License-Identifier: MIT
#pragma once

// PNG files written fast with libpng: Qt's PNG writer lets libpng try all five row filters on
// every row and keep the best, which costs more than compressing them; one filter for every row
// writes about twice as fast at the same zlib level, for files of about the same size.

#include <QByteArray>
#include <QImage>

#include <optional>

namespace MediaUtilPreview {

// image as a PNG at zlib level (0-9), every row filtered by the row above (Up: the cheapest
// filter, and here the one of the smallest files), with the image's colour space as an ICC profile
// (none for a grey image: PNG takes no RGB profile there) and its resolution. nullopt for a
// format it does not write as it is (other than 8-bit grey, RGB and RGBA in Qt's byte orders)
// and when libpng fails (memory, a size past its limits): the caller then writes the picture with
// Qt's writer, which says why it cannot.
std::optional<QByteArray> EncodePngFast(const QImage& image, int level);

} // namespace MediaUtilPreview
