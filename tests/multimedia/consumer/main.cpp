// SPDX-License-Identifier: MIT
// A 64 x 48 BGRA video frame, made in memory as a camera's would come, shown through the bridge:
// exit 0 when the picture has the frame's size and its pixel, 1 otherwise.
#include <MediaUtil/VideoFrameUtils.h>

#include <QImage>
#include <QVideoFrame>
#include <QtGlobal>
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QVideoFrameFormat>
#endif

#include <cstdio>
#include <cstring>
#include <exception>

// Fills a frame with one byte value, unmaps it, converts it with VideoFrameToImage and turns the
// outcome into the exit status. Failure to map, a std::exception or a wrong picture all end with
// 1.
int main()
{
    const QSize size(64, 48);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly)) {
        return 1;
    }
    for (int y = 0; y < size.height(); ++y) {
        // Row by row, because a line may be longer than its 64 * 4 = 256 bytes of pixels.
        std::memset(frame.bits(0) + y * frame.bytesPerLine(0), 0x80, static_cast<std::size_t>(size.width()) * 4);
    }
#else
    QVideoFrame frame(size.width() * size.height() * 4, size, size.width() * 4, QVideoFrame::Format_ARGB32);
    if (!frame.map(QAbstractVideoBuffer::WriteOnly)) {
        return 1;
    }
    std::memset(frame.bits(), 0x80, static_cast<std::size_t>(frame.mappedBytes()));
#endif
    // The writing must be finished before the conversion, which needs to read the frame.
    frame.unmap();
    try {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        const QImage image = Ostrind::Util::VideoFrameToImage(frame);
#else
        const QImage image =
            Ostrind::Util::VideoFrameToImage(frame, QVideoSurfaceFormat(size, QVideoFrame::Format_ARGB32));
#endif
        // A null image has no pixel to read; 0 stands in, and the comparison below then fails.
        const QRgb pixel = image.isNull() ? 0 : image.pixel(10, 10);
        std::printf("%dx%d, pixel %08x\n", image.width(), image.height(), static_cast<unsigned>(pixel));
        // Alpha is not compared, though the fill gave it 0x80 too.
        return image.size() == size && qRed(pixel) == 0x80 && qGreen(pixel) == 0x80 && qBlue(pixel) == 0x80 ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "multimedia-consumer: %s\n", error.what());
        return 1;
    }
}
