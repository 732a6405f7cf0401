// SPDX-License-Identifier: MIT
// Telling a video by its first bytes: a container that is a video is never handed to Qt's picture
// readers, and no picture is taken for a video.
#include "VideoSignature.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// bytes is a std::string so that its length, not a terminating NUL, marks where a start ends.
struct Start {
    const char* name;
    std::string bytes;
    bool video;
};

// mif1 is listed as compatible brand whatever brand is, so Ftyp("isom") and Ftyp("heic") differ
// only in the major brand.
std::string Ftyp(const char* brand)
{
    // Split because f is a hex digit, which the \x18 escape would swallow; the length 8 keeps the
    // leading NULs.
    return std::string("\0\0\0\x18"
                       "ftyp",
                       8) +
           brand + std::string(4, '\0') + "mif1";
}

// Three packets after first leading bytes: Transport(4, 192) is 580 bytes with 0x47 at 4, 196 and
// 388.
std::string Transport(std::size_t first, std::size_t packet)
{
    std::string bytes(first + 3 * packet, '\0');
    for (std::size_t at = first; at < bytes.size(); at += packet) {
        bytes[at] = 0x47;
    }
    return bytes;
}

TEST(VideoSignature, TellsVideoContainersFromPictures)
{
    using namespace std::string_literals;
    // Without the s suffix, a row would end at its first NUL. "one sync byte" is 401 bytes long,
    // so offsets 188 and 376 exist but hold no 0x47.
    const Start starts[] = {
        {"Matroska", "\x1a\x45\xdf\xa3\x01\x00"s, true},
        {"MPEG-TS", Transport(0, 188), true},
        {"M2TS", Transport(4, 192), true},
        {"one sync byte", "\x47"s + std::string(400, '\0'), false},
        {"MPEG-PS", "\x00\x00\x01\xba\x44"s, true},
        {"AVI", "RIFF\x10\0\0\0AVI LIST"s, true},
        {"WebP is RIFF too", "RIFF\x10\0\0\0WEBPVP8 "s, false},
        {"MP4", Ftyp("isom"), true},
        {"QuickTime", Ftyp("qt  "), true},
        {"3GP", Ftyp("3gp5"), true},
        {"old QuickTime", "\0\0\0\x08moov"s, true},
        {"HEIF", Ftyp("heic"), false},
        {"AVIF", Ftyp("avif"), false},
        {"HEIF by its general brand", Ftyp("mif1"), false},
        {"PNG", "\x89PNG\r\n\x1a\n"s, false},
        {"JPEG", "\xff\xd8\xff\xe0"s, false},
        {"GIF", "GIF89a"s, false},
        {"empty", ""s, false},
        {"cut short", "\x1a\x45"s, false},
    };
    for (const Start& start : starts) {
        EXPECT_EQ(MediaUtilPreview::PlainlyVideo(reinterpret_cast<const unsigned char*>(start.bytes.data()),
                                                 start.bytes.size()),
                  start.video)
            << start.name;
    }
}

} // namespace
