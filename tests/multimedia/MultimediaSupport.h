// SPDX-License-Identifier: MIT
#pragma once

// QVideoFrames made by hand from FFmpeg frames of a known layout, for Qt 5 and Qt 6 alike.

#include <QVideoFrame>
#include <QtGlobal>
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QVideoFrameFormat>
#else
#include <QVideoSurfaceFormat>
#endif

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace MultimediaTest {

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
using QtFormat = QVideoFrameFormat::PixelFormat;
constexpr QVideoFrame::MapMode kWriteOnly = QVideoFrame::WriteOnly;
constexpr QVideoFrame::MapMode kReadOnly = QVideoFrame::ReadOnly;
#else
using QtFormat = QVideoFrame::PixelFormat;
constexpr QAbstractVideoBuffer::MapMode kWriteOnly = QAbstractVideoBuffer::WriteOnly;
constexpr QAbstractVideoBuffer::MapMode kReadOnly = QAbstractVideoBuffer::ReadOnly;
#endif

// How a format's framework planes lie in Qt's mapped planes, from the formats' definitions.
// PackedAyuv: yuva444p's planes interleaved as A, Y, U, V bytes in Qt's one plane.
enum class Layout { AsMapped, SwapChroma, VThenU, UThenV, PackedAyuv };

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// Bytes Qt 5 must be given for a frame of `format` whose first plane has `bytesPerLine`: Qt 5
// derives the other planes from the total.
inline int Qt5Bytes(QtFormat format, int bytesPerLine, int height)
{
    const int chromaRows = (height + 1) / 2;
    switch (format) {
    case QVideoFrame::Format_YUV420P:
    case QVideoFrame::Format_YV12:
        return bytesPerLine * height + 2 * (bytesPerLine / 2) * chromaRows;
    case QVideoFrame::Format_IMC1:
    case QVideoFrame::Format_IMC3:
        return bytesPerLine * (height + 2 * chromaRows);
    case QVideoFrame::Format_IMC2:
    case QVideoFrame::Format_IMC4:
    case QVideoFrame::Format_NV12:
    case QVideoFrame::Format_NV21:
        return bytesPerLine * (height + chromaRows);
    case QVideoFrame::Format_YUV422P:
        return 2 * bytesPerLine * height;
    default:
        return bytesPerLine * height;
    }
}
#endif

// Writes `source`'s planes into Qt's mapped planes as `planes` lays them out. False (and nothing
// written past them) where Qt's planes are smaller than the picture needs.
inline bool FillQtPlanes(QVideoFrame& frame, const AVFrame& source, Layout planes)
{
    if (planes == Layout::PackedAyuv) {
        const int stride = frame.bytesPerLine(0);
        if (source.format != AV_PIX_FMT_YUVA444P || frame.planeCount() < 1 || stride < 4 * source.width) {
            return false;
        }
        for (int y = 0; y < source.height; ++y) {
            std::uint8_t* out = frame.bits(0) + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = 0; x < source.width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    // A first, then Y, U, V: FFmpeg's planes 3, 0, 1, 2.
                    const int plane = (c + 3) % 4;
                    out[4 * x + c] = source.data[plane][static_cast<std::ptrdiff_t>(y) * source.linesize[plane] + x];
                }
            }
        }
        return true;
    }
    const auto format = static_cast<AVPixelFormat>(source.format);
    const int count = av_pix_fmt_count_planes(format);
    int lineBytes[4] = {};
    av_image_fill_linesizes(lineBytes, format, source.width);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    for (int p = 0; p < count; ++p) {
        int qtPlane = p;
        int offset = 0;
        switch (planes) {
        case Layout::AsMapped:
        case Layout::PackedAyuv:
            break;
        case Layout::SwapChroma:
            qtPlane = p == 1 ? 2 : p == 2 ? 1 : p;
            break;
        case Layout::VThenU:
        case Layout::UThenV:
            qtPlane = p == 0 ? 0 : 1;
            if ((planes == Layout::VThenU && p == 1) || (planes == Layout::UThenV && p == 2)) {
                offset = frame.bytesPerLine(1) / 2;
            }
            break;
        }
        if (qtPlane >= frame.planeCount()) {
            return false;
        }
        const int shift = p == 1 || p == 2 ? descriptor->log2_chroma_h : 0;
        const int rows = (source.height + (1 << shift) - 1) >> shift;
        const int rowBytes = lineBytes[p];
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        const std::int64_t room = frame.mappedBytes(qtPlane);
        std::uint8_t* base = frame.bits(qtPlane);
#else
        std::uint8_t* base = frame.bits(qtPlane);
        const std::int64_t room = frame.mappedBytes() - (base - frame.bits(0));
#endif
        if (static_cast<std::int64_t>(rows - 1) * frame.bytesPerLine(qtPlane) + offset + rowBytes > room) {
            return false;
        }
        for (int y = 0; y < rows; ++y) {
            std::memcpy(base + static_cast<std::ptrdiff_t>(y) * frame.bytesPerLine(qtPlane) + offset,
                        source.data[p] + static_cast<std::ptrdiff_t>(y) * source.linesize[p],
                        static_cast<std::size_t>(rowBytes));
        }
    }
    return true;
}

} // namespace MultimediaTest
