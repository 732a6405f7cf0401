// SPDX-License-Identifier: MIT
#pragma once

// Picture files (PNG, JPEG, ... whatever Qt's image readers take), turned upright and into one of
// the two colour spaces MediaUtil takes.

#include <QImage>
#include <QString>

#include <cstdint>

namespace MediaUtilPreview {

struct Picture {
    // Upright as its EXIF orientation says, in sRGB, linear sRGB or untagged (taken as sRGB).
    QImage image;
    // One line saying what was converted, empty when nothing was.
    QString note;
};

// Whether path is for a picture reader: by its suffix (so that a broken picture gets the picture
// reader's error), else by its contents.
bool LooksLikePicture(const QString& path);

// The most pixels a picture may have unless --max-pixels says otherwise: past any camera's, and
// a picture of it takes 1 GB in memory.
constexpr std::uint64_t kDefaultMaxPixels = 250000000;

// Reads the picture at path ("-": standard input; a pipe is read once, from one descriptor),
// turned upright as its EXIF orientation says. A picture in another colour space (Display P3,
// Adobe RGB, ProPhoto, an ICC profile, a PNG gamma) is converted to sRGB. Throws InputError when
// it cannot be read, or when its header says it has more than maxPixels pixels (before decoding
// it), and SystemError when its memory cannot be had. What the image libraries say about a picture
// that reads is one warning line.
Picture ReadPicture(const QString& path, std::uint64_t maxPixels);

// Whether a picture of that size and format (Format_Invalid: 32 bits a pixel) can be had now: it
// tells a refusal for want of memory from one for the picture's sake.
bool CanHold(const QSize& size, QImage::Format format);

} // namespace MediaUtilPreview
