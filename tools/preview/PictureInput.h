// SPDX-License-Identifier: MIT
#pragma once

// Picture files (PNG, JPEG, ... whatever Qt's image readers take), turned upright and into one of
// the two colour spaces MediaUtil takes.

#include <QImage>
#include <QString>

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

// Reads the picture at path ("-": standard input). A picture in another colour space (Display
// P3, Adobe RGB, ProPhoto, an ICC profile, a PNG gamma) is converted to sRGB. Throws InputError
// when it cannot be read.
Picture ReadPicture(const QString& path);

} // namespace MediaUtilPreview
