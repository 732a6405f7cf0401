// SPDX-License-Identifier: MIT
#pragma once

// A contact sheet: many frames of a video in one picture, each with its time under it where the
// time fits the cell's width.

#include <QImage>
#include <QString>

#include <vector>

namespace MediaUtilPreview {

struct SheetCell {
    // A frame as CellPicture made it.
    QImage image;
    // Printed under the frame, such as "00:01:02.500"; digits, ':' and '.'.
    QString label;
};

// A frame as the library made it (square pixels, sRGB) made a cell: scaled, keeping its shape, to
// at most 320 pixels wide, or with fit (not 0) to at most fit pixels on its longest side. Made as
// each frame is decoded, so that a sheet holds small cells, never whole frames.
QImage CellPicture(const QImage& frame, int fit);

// Cells laid out `columns` to a row, in order, on a dark ground; tagged sRGB. The times are drawn
// with 2-pixel dots, 1-pixel ones where that is too wide for the cells, and not at all (nor the
// row for them) where even that is.
QImage MakeSheet(const std::vector<SheetCell>& cells, int columns);

} // namespace MediaUtilPreview
