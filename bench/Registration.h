#pragma once

// Each benchmark source registers its programs here; main runs whatever was registered.

namespace Ostrind {
namespace Bench {

// Copy path, shared path, image to frame, YUV 4:2:0 to image, threads, and the memcpy baselines.
void RegisterConversionBenchmarks();

// The same pixels through Qt Multimedia's QVideoFrame::image(); only built where Qt Multimedia is.
void RegisterQtMultimediaBenchmarks();

} // namespace Bench
} // namespace Ostrind
