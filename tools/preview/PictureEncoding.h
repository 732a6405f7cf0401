// SPDX-License-Identifier: MIT
#pragma once

// One picture encoded in memory and checked to read back, before any file is touched.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <string>

namespace MediaUtilPreview {

// The largest --fit.
constexpr int kLargestFit = 65535;

// How pictures are encoded. A PNG is compressed at zlib level 1 with one row filter by default
// (PngWriter): several times faster to write than level 6 with filters chosen row by row, for
// files about a fifth larger, what a preview wants; smallest asks for level 9 and the best filter
// for each row. quality (0-100, -1 for the writer's default) is for JPEG and WebP. fit, when not 0,
// scales every picture down so that its longest side is at most fit pixels. format, when not
// empty, is the Qt image format of every picture whatever its name (--output-format).
struct EncodeSettings {
    bool smallest = false;
    int quality = -1;
    int fit = 0;
    QByteArray format;
};

// The size a picture of size has once fitted (see EncodeSettings::fit).
QSize FittedSize(const QSize& size, int fit);

// A picture scaled down to fit (see EncodeSettings::fit); the picture itself when it fits.
QImage Fitted(const QImage& image, int fit);

// "cannot write PATH: REASON", the start of every output error.
std::string CannotWrite(const QString& path, const QString& reason);

// Throws the system's reason error for path: SystemError for a failure of the machine
// (IsMachineFailure), else InputError.
[[noreturn]] void ThrowSystem(const QString& path, int error);

// Throws InputError when a picture of size is larger than a writer of format takes (libpng and
// libjpeg would fail with their own lines).
void CheckLargest(const QString& path, const QSize& size, const QByteArray& format);

// The picture encoded in format (a Qt image format name) as settings say. Throws InputError with
// the writer's reason when it fails.
QByteArray Encode(const QString& path, const QImage& image, const QByteArray& format, const EncodeSettings& settings);

// Throws SystemError when encoded does not read back as a picture of size: its header is read,
// and a PNG's chunks checked whole.
void CheckReadsBack(const QString& path, const QByteArray& encoded, const QByteArray& format, const QSize& size);

} // namespace MediaUtilPreview
