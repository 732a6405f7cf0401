// SPDX-License-Identifier: MIT
#pragma once

// A contact sheet: many frames of a video in one picture, each with its time under it.

#include <QImage>
#include <QString>

#include <vector>

namespace MediaUtilPreview {

struct SheetCell {
    // A frame as the library made it: square pixels, sRGB.
    QImage image;
    // Printed under the frame, such as "00:01:02.500"; digits, ':' and '.'.
    QString label;
};

// Cells laid out `columns` to a row, in order, each frame scaled to at most 320 pixels wide
// keeping its shape, on a dark ground; tagged sRGB.
QImage MakeSheet(const std::vector<SheetCell>& cells, int columns);

} // namespace MediaUtilPreview
