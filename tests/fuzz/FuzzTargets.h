// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace Ostrind {
namespace Fuzz {

// The fuzz targets' entry functions, shared by the libFuzzer programs and the replay test of the
// normal suite. Each accepts any bytes, returns for every input that the library handles as it
// should, and aborts with a message otherwise. They need a QGuiApplication and the framework's
// built-in effect factory installed (they install their own doubles for the call).

// An image of any QImage::Format, size (0 included), contents and colour space into a frame,
// through ImageToFrame or PixmapToFrame, checked against what the frame must hold.
void FuzzImageToFrame(const std::uint8_t* data, std::size_t size);

// A built-in frame of any pixel format, size, pixel aspect ratio and row layout (packed, padded,
// upwards) through FrameToImage with the built-in converter and resizer.
void FuzzFrameToImage(const std::uint8_t* data, std::size_t size);

// The square-pixel size FrameToImage asks the resizer for, for any 32-bit geometry and ratio,
// against a 64-bit model of the rule; sizes past 32 bits or past what Qt holds are refused.
void FuzzSquarePixels(const std::uint8_t* data, std::size_t size);

// The preview tool's input side (built with the tool): the command line and every option's value,
// the sniffing and reading of pictures, raw frames of a small layout, and a video's first frame.
// Each takes the bytes or refuses them with the tool's InputError, and nothing else.
void FuzzToolInput(const std::uint8_t* data, std::size_t size);

} // namespace Fuzz
} // namespace Ostrind
