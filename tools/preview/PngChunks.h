// SPDX-License-Identifier: MIT
#pragma once

// PNG's own chunks, read and written in an encoded stream: what Qt's and libpng's writers leave out,
// and the check that a stream is whole.

#include <QByteArray>
#include <QImage>

namespace MediaUtilPreview {

// PNG forbids an RGB ICC profile on a grey picture, so grey pictures are encoded untagged and
// their colour space is said by PNG's own chunks, inserted into png: sRGB for sRGB, a gamma of 1
// for linear sRGB. Does nothing to other pictures or to a stream that says it already.
void TagGreyPng(QByteArray& png, const QImage& image);

// Whether every chunk of a PNG stream is whole, its CRC right, and the stream ends with IEND.
bool PngIsWhole(const QByteArray& png);

// The width and height its header gives; an invalid size for a stream without one.
QSize PngSize(const QByteArray& png);

} // namespace MediaUtilPreview
