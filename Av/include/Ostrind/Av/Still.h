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

// The representative still, exact: the first frame that is not nearly flat from a tenth of the
// way in (FrameAt there), or from the next frame on where the length is unknown or the input
// cannot seek; among at most 100 frames, and the first looked at where all are flat. Made a
// picture as PictureStream makes it (an interlaced frame deinterlaced with the one after it).
// The result's frame is the picture, its time the frame's. Leaves the reader after the frames it
// read (Next goes on from there). Costs decoding to the frame (a seek and up to a group of
// pictures) and the frames looked at. Throws what FrameAt and ToPicture throw. The reader is used
// by this call alone meanwhile, as every reader call.
OSTRIND_AV_API DecodedFrame RepresentativeStill(VideoReader& reader, const PictureOptions& options = {});

// The fast still, for thumbnails: as RepresentativeStill, but starting from the key frame at or
// before a tenth of the way in (KeyFrameAt), which is decoded without the frames between it and
// that time; so at most a few frames are decoded where the video is not flat there. The picture is
// made with `options` (set fitLongestSide for a thumbnail's size: the frame is shrunk once, after
// its colour is settled from the full frame; an interlaced frame fitted to at most half its lines
// is made from its first field, with no bwdif and no frame after it). Frames looked past are let
// go at once, and where the first is flat its fitted picture is made before the look, so that
// about one decoded frame is held beside the decoder's own. For memory and speed open the reader
// with ThumbnailReaderOptions. Throws as RepresentativeStill, and as KeyFrameAt.
OSTRIND_AV_API DecodedFrame Thumbnail(VideoReader& reader, const PictureOptions& options = {});

// Reader options for Thumbnail: a few decoder threads rather than one per core. Frame threads each
// hold frames of their own and all must be fed before the first frame comes out, which for one
// frame costs more time and memory than it gains.
OSTRIND_AV_API ReaderOptions ThumbnailReaderOptions();

} // namespace Ostrind::Av
