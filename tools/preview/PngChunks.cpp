// SPDX-License-Identifier: MIT
#include "PngChunks.h"

#include <QColorSpace>

#include <cstdint>
#include <cstring>
#include <zlib.h>

namespace MediaUtilPreview {
namespace {

QByteArray BigEndian32(std::uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    return QByteArray(bytes, 4);
}

std::uint32_t ReadBigEndian32(const char* at)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(at);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

QByteArray PngChunk(const char* type, const QByteArray& data)
{
    QByteArray body = QByteArray(type, 4) + data;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.constData()), static_cast<uInt>(body.size())));
    return BigEndian32(static_cast<std::uint32_t>(data.size())) + body + BigEndian32(crc);
}

// Whether the PNG stream holds a chunk of that type, walking the chunks from the signature on.
bool HasPngChunk(const QByteArray& png, const char* type)
{
    qsizetype at = 8;
    while (at + 8 <= png.size()) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(png.constData() + at);
        const std::uint32_t length = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                     (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
        if (png.mid(at + 4, 4) == type) {
            return true;
        }
        at += 12 + static_cast<qsizetype>(length);
    }
    return false;
}

} // namespace

// PNG forbids an RGB ICC profile on a grey picture, so grey pictures are encoded untagged (see
// Encode) and PNG's own chunks say it instead: sRGB for sRGB, a gamma of 1 for linear sRGB (the
// closest PNG comes without a grey profile).
void TagGreyPng(QByteArray& png, const QImage& image)
{
    constexpr int kAfterHeader = 8 + 4 + 4 + 13 + 4;
    const QColorSpace colorSpace = image.colorSpace();
    if (!image.isGrayscale() || !colorSpace.isValid() || png.size() < kAfterHeader || png.mid(12, 4) != "IHDR" ||
        HasPngChunk(png, "iCCP") || HasPngChunk(png, "sRGB")) {
        return;
    }
    if (colorSpace == QColorSpace(QColorSpace::SRgb)) {
        png.insert(kAfterHeader, PngChunk("sRGB", QByteArray(1, '\0')));
    } else if (colorSpace.transferFunction() == QColorSpace::TransferFunction::Linear) {
        png.insert(kAfterHeader, PngChunk("gAMA", BigEndian32(100000)));
    }
}

// Whether every chunk of a PNG stream is whole, its CRC right, and the stream ends with IEND.
bool PngIsWhole(const QByteArray& png)
{
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (png.size() < 8 || std::memcmp(png.constData(), kSignature, 8) != 0) {
        return false;
    }
    qsizetype at = 8;
    while (at + 12 <= png.size()) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(png.constData() + at);
        const std::uint64_t length = (std::uint64_t{bytes[0]} << 24) | (std::uint64_t{bytes[1]} << 16) |
                                     (std::uint64_t{bytes[2]} << 8) | std::uint64_t{bytes[3]};
        if (static_cast<std::uint64_t>(png.size() - at) < 12 + length) {
            return false;
        }
        const auto* end = bytes + 8 + length;
        const std::uint32_t stored = (std::uint32_t{end[0]} << 24) | (std::uint32_t{end[1]} << 16) |
                                     (std::uint32_t{end[2]} << 8) | std::uint32_t{end[3]};
        if (crc32(0, bytes + 4, static_cast<uInt>(length + 4)) != stored) {
            return false;
        }
        at += static_cast<qsizetype>(12 + length);
        if (std::memcmp(bytes + 4, "IEND", 4) == 0) {
            return at == png.size();
        }
    }
    return false;
}

QSize PngSize(const QByteArray& png)
{
    if (png.size() < 8 + 8 + 8 || png.mid(12, 4) != "IHDR") {
        return QSize();
    }
    const std::uint32_t width = ReadBigEndian32(png.constData() + 16);
    const std::uint32_t height = ReadBigEndian32(png.constData() + 20);
    // PNG's own limit is 2^31 - 1 on a side, as QSize's.
    if (width > 0x7fffffff || height > 0x7fffffff) {
        return QSize();
    }
    return QSize(static_cast<int>(width), static_cast<int>(height));
}

} // namespace MediaUtilPreview
