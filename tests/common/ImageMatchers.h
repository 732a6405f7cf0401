// SPDX-License-Identifier: MIT
// What a test means when it compares two images. Qt 6's QImage::operator== also compares the
// colour spaces and Qt 5's does not, so tests never use it: they compare pixels here and the
// colour space on its own line.
#pragma once

#include <QImage>
#include <gtest/gtest.h>

#include <cstring>

namespace Ostrind {
namespace Tests {

// Same size, same format and the same bytes in every row, up to the last pixel of the row (the
// padding Qt leaves after it is not the picture). Indexed formats compare their colour tables too.
inline ::testing::AssertionResult SamePixels(const QImage& actual, const QImage& expected)
{
    if (actual.size() != expected.size() || actual.format() != expected.format()) {
        return ::testing::AssertionFailure()
               << actual.width() << "x" << actual.height() << " format " << actual.format() << " against "
               << expected.width() << "x" << expected.height() << " format " << expected.format();
    }
    if (actual.colorTable() != expected.colorTable()) {
        return ::testing::AssertionFailure() << "the colour tables differ";
    }
    const auto rowBytes = static_cast<std::size_t>((static_cast<qint64>(actual.width()) * actual.depth() + 7) / 8);
    for (int y = 0; y < actual.height(); ++y) {
        if (std::memcmp(actual.constScanLine(y), expected.constScanLine(y), rowBytes) != 0) {
            for (int x = 0; x < actual.width(); ++x) {
                if (actual.pixel(x, y) != expected.pixel(x, y)) {
                    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex
                                                         << actual.pixel(x, y) << ", not " << expected.pixel(x, y);
                }
            }
            return ::testing::AssertionFailure() << "row " << y << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace Tests
} // namespace Ostrind
