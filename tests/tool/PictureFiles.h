// SPDX-License-Identifier: MIT
#pragma once

// Picture files as cameras and other tools write them, made from a QImage: PNG chunks Qt does not
// write, and JPEGs with an EXIF orientation.

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <zlib.h>

namespace PreviewTest {

// PNG's CRC-32, for chunks added to what Qt wrote.
inline std::uint32_t Crc32(const QByteArray& bytes)
{
    std::uint32_t crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= static_cast<std::uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

inline QByteArray BigEndian(std::uint32_t value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>(value >> (24 - 8 * i));
    }
    return bytes;
}

// An untagged PNG of image with a gAMA chunk alone, as many tools write them.
inline QByteArray PngWithGammaOnly(const QImage& image, double gamma)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage untagged = image;
    untagged.setColorSpace(QColorSpace());
    EXPECT_TRUE(QImageWriter(&buffer, "png").write(untagged));
    const QByteArray body = "gAMA" + BigEndian(static_cast<std::uint32_t>(std::lround(100000 / gamma)));
    png.insert(8 + 25, BigEndian(4) + body + BigEndian(Crc32(body)));
    return png;
}

// A black RGB PNG of that size and bit depth (8 or 16), whole and valid, made without holding its
// pixels: a picture far larger than the file.
inline QByteArray BlackRgbPng(std::uint32_t width, std::uint32_t height, int depth)
{
    auto chunk = [](const char* type, const QByteArray& data) {
        const QByteArray body = QByteArray(type, 4) + data;
        return BigEndian(static_cast<std::uint32_t>(data.size())) + body + BigEndian(Crc32(body));
    };
    QByteArray header = BigEndian(width) + BigEndian(height);
    header.append(static_cast<char>(depth)).append('\2').append('\0').append('\0').append('\0');
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, Z_BEST_SPEED), Z_OK);
    const QByteArray row(static_cast<int>(1 + std::uint64_t{width} * 3 * (depth / 8)), '\0');
    QByteArray compressed;
    QByteArray out(1 << 16, '\0');
    for (std::uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
        stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(out.constData(), out.size() - static_cast<int>(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed) +
           chunk("IEND", QByteArray());
}

// The PNG with a chunk of that type and data inserted after its header.
inline QByteArray WithPngChunk(QByteArray png, const char* type, const QByteArray& data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    png.insert(8 + 25, BigEndian(static_cast<std::uint32_t>(data.size())) + body + BigEndian(Crc32(body)));
    return png;
}

// A JPEG with an APP1 segment whose EXIF orientation is 6: shown turned a quarter clockwise.
inline QByteArray JpegTurnedByExif(const QImage& image, int orientation = 6)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    EXPECT_TRUE(writer.write(image));
    const QByteArray tiff = QByteArray("II*\0\x08\0\0\0", 8) + QByteArray("\x01\0", 2) +
                            QByteArray("\x12\x01\x03\0\x01\0\0\0", 8) + QByteArray(1, static_cast<char>(orientation)) +
                            QByteArray(3, '\0') + QByteArray(4, '\0');
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const auto length = static_cast<std::uint16_t>(payload.size() + 2);
    QByteArray segment("\xff\xe1", 2);
    segment.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xff)).append(payload);
    jpeg.insert(2, segment);
    return jpeg;
}

} // namespace PreviewTest
