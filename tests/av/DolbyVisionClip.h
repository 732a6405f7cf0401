// SPDX-License-Identifier: MIT
#pragma once

// Dolby Vision clips made at test time: an RPU writer (the syntax FFmpeg's libavcodec/dovi_rpu.c
// parses, with its CRC-32 and the NAL's emulation prevention), pictures coded as the RPU says
// (IPT-PQ-c2 for profile 5, BT.2020 YCbCr for 8.1) through the inverse of its reshaping curves,
// encoded at 10 bits by libx265 with the RPU's NAL (type 62) appended to each access unit. Also
// HDR10's own coding of the same light, and HDR10+'s SEI, to hold the pictures against.

#include "AvTestSupport.h"

#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace AvTest {

// Linear light in BT.2020's primaries, cd/m², one value per pixel and component.
struct LightPicture {
    int width = 0;
    int height = 0;
    std::vector<std::array<double, 3>> rgb;
};

// The SDR patches (HdrFromSdr.h: bars above, full-scale colours below) as light: SDR white at
// 203 cd/m² in the bars, and the bright patches scaled so that their white is `peak`.
LightPicture PatchLight(int width, int height, double peak);

// One piece of a reshaping curve: a polynomial of order 1 or 2 in its own component, or MMR of
// order 1 to 3 over all three (constant, then 7 weights per order: c0, c1, c2, c0c1, c0c2, c1c2,
// c0c1c2, each raised to the order).
struct DoviPiece {
    bool mmr = false;
    int order = 1;
    std::array<double, 3> poly{0, 1, 0};
    double constant = 0;
    std::array<std::array<double, 7>, 3> weights{};
};

// Pivots in 10-bit codes (the first and the last bound the curve), one piece between each two.
struct DoviCurve {
    std::vector<int> pivots{0, 1023};
    std::vector<DoviPiece> pieces{DoviPiece{}};
};

// What one scene's RPU says.
struct DoviScene {
    int profile = 5; // 5 (IPT-PQ-c2, full range) or 8 (a BT.2020 PQ base layer, limited range)
    std::array<DoviCurve, 3> curves;
    std::array<double, 9> yccToRgb{}; // before PQ (quantised to 1/8192)
    std::array<double, 3> offset{};   // subtracted from the reshaped values first
    std::array<double, 9> rgbToLms{}; // after PQ (quantised to 1/16384)
    double sourcePeak = 1000;         // cd/m², as source_max_pq
    bool usePrevious = false;         // refers to the RPU before it (use_prev_vdr_rpu)
};

// Scenes for the tests: profile 5 with polynomial curves (order 1 and 2, two pieces for luma) and
// the ICtCp-like matrix; profile 5 with MMR chroma (orders 1, 2 and 3) and a matrix turned in the
// chroma plane; profile 8.1 with a polynomial luma curve; profile 8 whose curves are the identity.
DoviScene PolynomialScene(double peak);
DoviScene MmrScene(double peak);
DoviScene ReshapedProfile8Scene(double peak);
DoviScene IdentityProfile8Scene(double peak);

// The RPU NAL unit (its two header bytes, then the escaped payload), without a start code.
std::vector<std::uint8_t> RpuNal(const DoviScene& scene);

// light coded as the scene's RPU decodes it, yuv420p10le (chroma the mean of each 2 x 2), tagged
// as such streams are: profile 5 full range with no colour tags, profile 8 BT.2020 PQ limited.
AvFramePtr CodedForRpu(const LightPicture& light, const DoviScene& scene);

// light as HDR10 codes it: PQ, BT.2020 non-constant luminance, limited range, yuv420p10le.
AvFramePtr CodedInPq(const LightPicture& light);

// An HEVC video in Matroska of frames[i] with scenes[i]'s RPU appended to its access unit (no RPU
// where scenes is shorter), each frame coded by libx265 near losslessly. containerProfile: a Dolby
// Vision configuration record of that profile (0: none, as many real files have none).
// quick: libx265's fastest preset and coarser steps, for large clips whose speed is measured.
std::string WriteDolbyVisionVideo(const QString& path, const std::vector<AvFramePtr>& frames,
                                  const std::vector<DoviScene>& scenes, int containerProfile = 0, int compatibility = 0,
                                  bool quick = false);

// A width x height copy of `tile` (yuv420p10le) repeated across and down, with its tags: a large
// frame of a small one's colours, for benchmarks. Even sizes only.
AvFramePtr Tiled(const AVFrame& tile, int width, int height);

// An HDR10 HEVC video in Matroska of `frame` (CodedInPq's), whose every access unit carries an
// HDR10+ SEI (ITU-T T.35, SMPTE ST 2094-40) saying the scene peaks at maxscl cd/m².
std::string WriteHdr10PlusVideo(const QString& path, const AvFramePtr& frame, double maxscl, int frames = 3);

} // namespace AvTest
