// SPDX-License-Identifier: MIT
#pragma once

// Telling a video file by its first bytes, without asking Qt's picture readers: asking them loads
// every image plugin Qt has and the libraries each pulls in (about 10 MiB of a thumbnail's memory),
// which a video never needs.

#include <cstddef>

namespace MediaUtilPreview {

// The most leading bytes PlainlyVideo looks at; fewer may be given.
constexpr std::size_t kVideoSignatureBytes = 512;

// Whether `start`, the first bytes of a file, begin a video container that no picture format shares:
// Matroska/WebM, MPEG transport and program streams, AVI, FLV, Ogg, ASF, MXF, and ISO media files
// (MP4, QuickTime, 3GP) whose brand is a video one (HEIF and AVIF pictures share the box layout and
// are not). False for anything else, which the picture readers are then asked about.
bool PlainlyVideo(const unsigned char* start, std::size_t size);

} // namespace MediaUtilPreview
