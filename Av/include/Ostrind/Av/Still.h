// SPDX-License-Identifier: MIT
#pragma once

// One picture that shows what a video holds: the still a file manager, a photo library or a
// preview shows for it, not the black or the fade much material starts with.

#include <Ostrind/Av/Export.h>
#include <Ostrind/Av/Picture.h>
#include <Ostrind/Av/VideoReader.h>
#include <Ostrind/Proc/DataVideo.h>

namespace Ostrind::Av {

// Whether a frame is nearly flat (black, a fade, a flat title card): its luma, area-averaged onto
// a 32 × 32 grid by libswscale, spreads less than 4 levels of 255 (standard deviation). Any format
// libswscale reads, YUV or RGB; a frame it cannot read counts as not flat, so that it is shown
// rather than stepped over. Reads the frame only; safe from several threads at once. Costs one
// area-averaging pass over the frame's luma (or its pixels, for RGB).
OSTRIND_AV_API bool NearlyFlat(const Proc::IDataVideo& frame);

// The representative still, exact. Candidates from a tenth of the way in (FrameAt there; from
// the next frame on where the length is unknown or the input cannot seek) are scored on NearlyFlat's
// luma grid: its contrast (standard deviation), its mean's distance from black and from white, and
// the spread of its 16-bin histogram, multiplied, so that a dark, washed-out or low-contrast frame
// loses to a well-exposed one and a nearly flat one scores nothing. The first well-exposed frame
// is taken at once (for most video the first frame looked at); otherwise the look reads on while
// its best frame still gets better (or is flat), then takes the key frames at or before 30 %, 50 %
// and 70 % of the length and a few frames after each, and the best frame looked at is chosen (the
// first looked at where all are flat). Bound: the frames looked at hold at most 48 frames of
// 1080p's pixels in all (3 of 8K, 12 of 4K), a frame counting at least a 16th of one; two thirds of
// it for the reading on where the jumps can follow, all of it from a pipe. Only the chosen frame
// is made a picture, as PictureStream makes it (an interlaced frame deinterlaced with the one
// after it). The result's frame is the picture, its time the frame's. Leaves the reader after the
// frames it read (Next goes on from there). Costs decoding to the first frame (a seek and up to a
// group of pictures), the frames looked at, one grid pass over each frame's luma and one picture.
// Holds the best frame so far (and, where it is interlaced, the frame after it) beside the
// decoder's own. Throws what FrameAt, KeyFrameAt, Next and ToPicture throw. The reader is used by
// this call alone meanwhile, as every reader call.
OSTRIND_AV_API DecodedFrame RepresentativeStill(VideoReader& reader, const PictureOptions& options = {});

// The fast still, for thumbnails: the same choice within the same bound, but starting from the key
// frame at or before a tenth of the way in (KeyFrameAt), which is decoded without the frames
// between it and that time; so one frame is decoded where the video is well exposed there. The
// picture is made with `options` (set fitLongestSide for a thumbnail's size: the frame is shrunk
// once, after its colour is settled from the full frame; an interlaced frame fitted to at most
// half its lines is made from its first field, with no bwdif and no frame after it). For memory
// and speed open the reader with ThumbnailReaderOptions. Throws as RepresentativeStill.
OSTRIND_AV_API DecodedFrame Thumbnail(VideoReader& reader, const PictureOptions& options = {});

// Reader options for Thumbnail: a few decoder threads (at most 4, and no more than the process's
// thread budget, Core::ThreadBudget, at least 1) rather than one per core, by slices only. Frame
// threads each hold frames of their own and all must be fed before the first frame comes out,
// which for one frame costs more time and memory than it gains.
OSTRIND_AV_API ReaderOptions ThumbnailReaderOptions();

} // namespace Ostrind::Av
