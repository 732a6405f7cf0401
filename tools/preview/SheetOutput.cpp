// SPDX-License-Identifier: MIT
#include "SheetOutput.h"

#include <QColorSpace>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cstdint>

namespace MediaUtilPreview {
namespace {

constexpr int kCellWidth = 320;
constexpr int kGap = 4;
// The labels' glyphs are 3 x 5 dots, each dot kDot pixels square, so the sheet needs no fonts;
// in cells too narrow for that (portrait video at a small --fit) a dot is one pixel, the least
// that stays legible, and where even that runs past the cell the labels are left out.
constexpr int kDot = 2;
constexpr int kSmallestDot = 1;
constexpr int kGlyphWidth = 3;
constexpr int kGlyphHeight = 5;

int LabelWidth(const QString& label, int dot)
{
    return static_cast<int>(label.size()) * (kGlyphWidth + 1) * dot - dot;
}

int LabelHeight(int dot)
{
    return dot == 0 ? 0 : (kGlyphHeight + 2) * dot;
}

// The largest dot at which every label fits `width`; 0 for none.
int DotFor(const std::vector<SheetCell>& cells, int width)
{
    for (int dot = kDot; dot >= kSmallestDot; --dot) {
        const bool fits = std::all_of(cells.begin(), cells.end(),
                                      [&](const SheetCell& cell) { return LabelWidth(cell.label, dot) <= width; });
        if (fits) {
            return dot;
        }
    }
    return 0;
}

// Rows of a glyph, top first, three bits each (the highest is the left dot).
std::array<std::uint8_t, kGlyphHeight> Glyph(QChar character)
{
    // A character outside Latin-1 becomes 0 here and so, like a letter, draws as a blank of normal
    // width.
    switch (character.toLatin1()) {
    case '0':
        return {7, 5, 5, 5, 7};
    case '1':
        return {2, 6, 2, 2, 7};
    case '2':
        return {7, 1, 7, 4, 7};
    case '3':
        return {7, 1, 7, 1, 7};
    case '4':
        return {5, 5, 7, 1, 1};
    case '5':
        return {7, 4, 7, 1, 7};
    case '6':
        return {7, 4, 7, 5, 7};
    case '7':
        return {7, 1, 1, 1, 1};
    case '8':
        return {7, 5, 7, 5, 7};
    case '9':
        return {7, 5, 7, 1, 7};
    case ':':
        return {0, 2, 0, 2, 0};
    case '.':
        return {0, 0, 0, 0, 2};
    default:
        return {0, 0, 0, 0, 0};
    }
}

void DrawLabel(QImage& sheet, const QString& label, int centreX, int top, int dot)
{
    const int width = LabelWidth(label, dot);
    int x = centreX - width / 2;
    for (const QChar character : label) {
        const auto rows = Glyph(character);
        for (int row = 0; row < kGlyphHeight; ++row) {
            for (int column = 0; column < kGlyphWidth; ++column) {
                if ((rows[static_cast<std::size_t>(row)] >> (kGlyphWidth - 1 - column) & 1) == 0) {
                    continue;
                }
                for (int dy = 0; dy < dot; ++dy) {
                    const int py = top + dot + row * dot + dy;
                    for (int dx = 0; dx < dot; ++dx) {
                        const int px = x + column * dot + dx;
                        if (px >= 0 && px < sheet.width() && py >= 0 && py < sheet.height()) {
                            sheet.setPixel(px, py, qRgb(235, 235, 235));
                        }
                    }
                }
            }
        }
        x += (kGlyphWidth + 1) * dot;
    }
}

} // namespace

// Only shrinks, never enlarges. With fit 0 a 1920 x 1080 frame becomes 320 x 180; with fit 500
// both sides are bounded and a 1080 x 1920 frame becomes 281 x 500.
QImage CellPicture(const QImage& frame, int fit)
{
    QImage image = frame;
    if (fit > 0 && (image.width() > fit || image.height() > fit)) {
        image = image.scaled(fit, fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } else if (fit == 0 && image.width() > kCellWidth) {
        image = image.scaledToWidth(kCellWidth, Qt::SmoothTransformation);
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage MakeSheet(const std::vector<SheetCell>& cells, int columns)
{
    int cellWidth = 0;
    int cellHeight = 0;
    for (const SheetCell& cell : cells) {
        cellWidth = std::max(cellWidth, cell.image.width());
        cellHeight = std::max(cellHeight, cell.image.height());
    }
    const int count = static_cast<int>(cells.size());
    const int rows = (count + columns - 1) / columns;
    // A lone column has no neighbour to run into: its times may take the sheet's whole width.
    const int dot = DotFor(cells, columns == 1 ? cellWidth + 2 * kGap : cellWidth);
    const int labelHeight = LabelHeight(dot);
    QImage sheet(kGap + columns * (cellWidth + kGap), kGap + rows * (cellHeight + labelHeight + kGap),
                 QImage::Format_RGB32);
    sheet.fill(qRgb(32, 32, 32));
    // Tagged before painting, so that a painter that manages colour has nothing to convert.
    sheet.setColorSpace(QColorSpace(QColorSpace::SRgb));
    {
        QPainter painter(&sheet);
        for (int i = 0; i < count; ++i) {
            const QImage& image = cells[static_cast<std::size_t>(i)].image;
            const int left = kGap + (i % columns) * (cellWidth + kGap);
            const int top = kGap + (i / columns) * (cellHeight + labelHeight + kGap);
            painter.drawImage(left + (cellWidth - image.width()) / 2, top + (cellHeight - image.height()) / 2, image);
        }
    }
    for (int i = 0; dot > 0 && i < count; ++i) {
        const int left = kGap + (i % columns) * (cellWidth + kGap);
        const int top = kGap + (i / columns) * (cellHeight + labelHeight + kGap);
        DrawLabel(sheet, cells[static_cast<std::size_t>(i)].label, left + cellWidth / 2, top + cellHeight, dot);
    }
    return sheet;
}

} // namespace MediaUtilPreview
