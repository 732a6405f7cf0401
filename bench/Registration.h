// SPDX-License-Identifier: MIT
#pragma once

// Each benchmark source registers its programs here; main runs whatever was registered.

namespace Ostrind {
namespace Bench {

// Copy path, shared path, image to frame, YUV 4:2:0 to image, threads, and the memcpy baselines.
void RegisterConversionBenchmarks();

// FFmpeg's sws_scale on the same pictures, one thread and threaded: the peer without the library.
void RegisterPeerBenchmarks();

// A decoded 1080p BT.709 frame through the video layer against the same frame made by hand.
void RegisterAvBenchmarks();

// The same pixels through Qt Multimedia's QVideoFrame::image(); only built where Qt Multimedia is.
void RegisterQtMultimediaBenchmarks();

} // namespace Bench
} // namespace Ostrind
