// SPDX-License-Identifier: MIT
#pragma once

// Opening an input with libavformat: a file name taken as a file (never as a URL or a protocol),
// standard input as a pipe, and FFmpeg's error codes as the reader's typed errors.

extern "C" {
#include <libavformat/avformat.h>
}

#include <Ostrind/Av/VideoReader.h>

#include <memory>
#include <string>

namespace Ostrind::Av {

// Closes the demuxer and the input it reads from, with that input's own way of closing.
struct InputCloser {
    void (*closeIo)(AVIOContext*) = nullptr;
    void operator()(AVFormatContext* context) const;
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

// path opened and its streams found ("-": standard input); name is how errors call it. Throws
// UnknownFormatError for data no demuxer knows, NoFrameError for an MP4 cut short before its index,
// VideoInputError when the file cannot be read, std::bad_alloc and std::system_error for the
// machine's failures (memory, descriptors).
InputPtr OpenInput(const std::string& path, const std::string& name);

// The same from a caller's reads (forward only, never seekable); read must outlive the input.
InputPtr OpenStream(ReadBytes& read, const std::string& name);

// What FFmpeg says an error code means.
std::string AvErrorText(int code);

// Throws std::bad_alloc for FFmpeg's out-of-memory code.
void ThrowIfOutOfMemory(int code);

} // namespace Ostrind::Av
