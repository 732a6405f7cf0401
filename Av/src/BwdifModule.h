// SPDX-License-Identifier: MIT
#pragma once

// What libOstrindAv and its bwdif module (ostrind-av2/bwdif.so beside it) share: plain C, so that
// the module is found with dlsym and nothing of C++ crosses between the two. The module holds
// the one part of the layer that needs libavfilter; the library loads it only when a frame is
// deinterlaced with bwdif, so that a process showing progressive video never maps libavfilter
// and the dozen libraries it pulls in.

// libavutil's headers need C99's INT64_C, which <cstdint> gives C++.
#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

extern "C" {

// Raised whenever the functions below change, so that a module of another build is refused
// rather than called wrongly.
#define OSTRIND_AV_BWDIF_ABI 1
#define OSTRIND_AV_BWDIF_ENTRY "ostrind_av_bwdif"

struct OstrindAvBwdifGraph;

// Every function returns 0 or a negative AVERROR code.
struct OstrindAvBwdifApi {
    unsigned abi;
    // A graph buffer -> bwdif (one picture per frame, each frame's own field order) -> buffersink
    // for frames of `like`'s size, format and pixel aspect ratio. Its slices run through
    // `execute` on `threads` jobs, so that they use the caller's worker pool.
    int (*open)(const AVFrame* like, int threads, avfilter_execute_func* execute, OstrindAvBwdifGraph** graph);
    // Takes a reference to `frame`; null ends the sequence.
    int (*feed)(OstrindAvBwdifGraph* graph, AVFrame* frame);
    // The next picture into `out`, AVERROR(EAGAIN) when bwdif waits for more.
    int (*receive)(OstrindAvBwdifGraph* graph, AVFrame* out);
    void (*close)(OstrindAvBwdifGraph* graph);
};

typedef const OstrindAvBwdifApi* (*OstrindAvBwdifEntry)(void);
}
