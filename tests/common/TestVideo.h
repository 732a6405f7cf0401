// SPDX-License-Identifier: MIT
#pragma once

// Small videos made at test time with FFmpeg's own encoders and muxers, whose frames are known:
// 75% colour bars over the top three quarters (encoded with the video's matrix and range), and
// below them a flat grey whose level tells the frame's number.

#include <Ostrind/Conf.h>

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct AVFrame;
struct AVPacket;

namespace PreviewTest {

struct VideoRecipe {
    const char* container = "matroska"; // a libavformat muxer name
    const char* codec = "ffv1";         // a libavcodec encoder name
    const char* pixelFormat = "yuv420p";
    int width = 64;
    int height = 48;
    int sarNum = 1;
    int sarDen = 1;
    int frames = 10;
    int fps = 25;
    // H.273 codes.
    int primaries = Ostrind::Conf::Primaries::Unspecified;
    int transfer = Ostrind::Conf::Transfer::Unspecified;
    int matrix = Ostrind::Conf::Matrix::Unspecified;
    bool fullRange = false;
    // The bars' matrix when the tags do not say (the one the tool should assume): BT.709 or BT.601.
    int barsMatrix = Ostrind::Conf::Matrix::SMPTE170M;
    // B-frames between reference frames: decoded out of order, as most real video is.
    int maxBFrames = 0;
    // Frames from one key frame to the next.
    int gopSize = 4;
    // The encoder's options, such as "preset=ultrafast" for libx264; empty for none.
    std::string codecOptions;
    // Static HDR metadata in the stream's side data, which Matroska keeps: the mastering display's
    // peak (0 for none; BT.2020 primaries, 0.005 cd/m² black) and the content light levels.
    double masteringPeak = 0;
    int maxContentLight = 0;
    int maxFrameAverageLight = 0;
    // A Dolby Vision configuration record (profile, base layer compatibility id) in the stream's
    // side data, which Matroska keeps; profile 0 for none.
    int dolbyVisionProfile = 0;
    int dolbyVisionCompatibility = 0;
    // The lower quarter shows the frame's number in binary (NumberShown) instead of a grey level,
    // for videos of more frames than grey levels tell apart.
    bool numbered = false;
    // The first flatFrames frames are one flat grey all over, their marker's level (black to a
    // fade, as much real material starts).
    int flatFrames = 0;
    // Interlaced, top field first, coded so (the encoder's interlaced flags): above the marker a
    // white area whose right edge moves kFieldStep pixels right from field to field, starting at
    // kFieldEdge, so that weaving the fields combs it.
    bool interlaced = false;
    // The muxer's options, such as "movflags" for MP4; empty for none.
    std::string muxerOptions;
    // A display matrix in the stream's side data (av_display_rotation_set, av_display_matrix_flip),
    // which MP4 and QuickTime keep.
    std::optional<std::array<std::int32_t, 9>> displayMatrix;
};

// Where the moving edge of an interlaced test video is in frame `index`'s top (field 0) or
// bottom (field 1) field.
constexpr int kFieldEdge = 40;
constexpr int kFieldStep = 4;
inline int FieldEdge(int index, int field)
{
    return kFieldEdge + kFieldStep * (2 * index + field);
}

// Writes the video to path; an empty string, or what went wrong.
std::string WriteTestVideo(const QString& path, const VideoRecipe& recipe);

// A video of recipe.frames copies of picture, which is in recipe.pixelFormat at the recipe's size,
// under the recipe's tags and metadata. An empty string, or what went wrong.
std::string WritePictureVideo(const QString& path, const VideoRecipe& recipe, const AVFrame& picture);

// What a test does to each encoded packet (its frame's index given) before it is written, such as
// adding NAL units the encoder does not write.
using PacketAmender = std::function<void(AVPacket& packet, std::int64_t frameIndex)>;

// A video of recipe.frames frames, frame i being pictures[i % size] (each in recipe.pixelFormat at
// the recipe's size), each packet amended as `amend` says. An empty string, or what went wrong.
std::string WritePicturesVideo(const QString& path, const VideoRecipe& recipe,
                               const std::vector<const AVFrame*>& pictures, const PacketAmender& amend = {});

// A video whose packets are raw frames, the one at `truncatedFrame` cut short, so that the
// decoder fails there; in a NUT file. An empty string, or what went wrong.
std::string WriteVideoWithBrokenFrame(const QString& path, int frames, int truncatedFrame);

// A WAV file of silence: a file with no video stream.
std::string WriteAudioOnly(const QString& path);

// One raw frame of the bars (frame 0's picture), packed as raw-video tools write it, in yuv420p or
// nv12, encoded with the given H.273 matrix (BT.709, BT.601 or BT.2020) and range.
QByteArray RawVideoBars(const char* pixelFormat, int width, int height, int matrix, bool fullRange);

// The frame number of a numbered video's frame, from its 8-bit luma plane.
int NumberShown(const std::uint8_t* luma, std::ptrdiff_t stride, int width, int height);

// The grey level (0..255, full range RGB) that the lower quarter of frame `index` decodes to.
int MarkerLevel(int index);
// The frame number a decoded marker level stands for.
int FrameFromMarker(int level);

// A Matroska file's bytes with its Dolby Vision configuration record (the block addition's extra
// data, version 1.0) saying another profile: FFmpeg's muxer writes only the profiles it knows.
// Empty when the bytes hold no such record.
QByteArray WithDolbyVisionProfile(QByteArray matroska, int profile);

} // namespace PreviewTest
