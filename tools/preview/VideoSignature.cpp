// SPDX-License-Identifier: MIT
#include "VideoSignature.h"

#include <array>
#include <cstring>
#include <string_view>

namespace MediaUtilPreview {
namespace {

bool At(const unsigned char* start, std::size_t size, std::size_t offset, std::string_view bytes)
{
    return size >= offset + bytes.size() && std::memcmp(start + offset, bytes.data(), bytes.size()) == 0;
}

// Transport stream packets: 188 bytes each (192 in Blu-ray's, with a 4-byte time code first),
// every one starting with the sync byte 0x47; three in a row rule out chance.
bool TransportStream(const unsigned char* start, std::size_t size)
{
    for (const auto [first, packet] : {std::array<std::size_t, 2>{0, 188}, std::array<std::size_t, 2>{4, 192}}) {
        if (size > first + 2 * packet && start[first] == 0x47 && start[first + packet] == 0x47 &&
            start[first + 2 * packet] == 0x47) {
            return true;
        }
    }
    return false;
}

// The brands of ISO media files that hold video; HEIF's (heic, mif1, ...) and AVIF's hold pictures.
constexpr std::array<std::string_view, 24> kVideoBrands{"isom", "iso2", "iso3", "iso4", "iso5", "iso6", "mp41", "mp42",
                                                        "avc1", "qt  ", "M4V ", "M4VH", "M4VP", "3gp4", "3gp5", "3gp6",
                                                        "3gp7", "3g2a", "3g2b", "3g2c", "dash", "mmp4", "f4v ", "MSNV"};

bool IsoVideo(const unsigned char* start, std::size_t size)
{
    if (At(start, size, 4, "ftyp")) {
        for (const std::string_view brand : kVideoBrands) {
            if (At(start, size, 8, brand)) {
                return true;
            }
        }
        return false;
    }
    // QuickTime files from before the ftyp box start with their movie or media data.
    return At(start, size, 4, "moov") || At(start, size, 4, "mdat") || At(start, size, 4, "wide");
}

} // namespace

bool PlainlyVideo(const unsigned char* start, std::size_t size)
{
    using namespace std::string_view_literals;
    return At(start, size, 0, "\x1a\x45\xdf\xa3"sv) ||                   // Matroska, WebM
           TransportStream(start, size) ||                               // MPEG-TS, M2TS
           At(start, size, 0, "\x00\x00\x01\xba"sv) ||                   // MPEG program stream
           At(start, size, 0, "\x00\x00\x01\xb3"sv) ||                   // MPEG-1/2 video
           (At(start, size, 0, "RIFF") && At(start, size, 8, "AVI ")) || //
           At(start, size, 0, "FLV\x01"sv) ||                            //
           At(start, size, 0, "OggS") ||                                 //
           At(start, size, 0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11"sv) ||   // ASF, WMV
           At(start, size, 0, "\x06\x0e\x2b\x34"sv) ||                   // MXF
           IsoVideo(start, size);
}

} // namespace MediaUtilPreview
