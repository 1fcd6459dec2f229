// Decoded picture → BGRA, libyuv for the common 8-bit 4:2:0 layouts and libswscale for the rest
// (internal to src/media).
#pragma once

#include "base/BgraImage.h"
#include "base/Result.h"
#include "media/FfmpegHandles.h"
#include "media/TileChanges.h"

namespace spulwerk::media {

// Converts `frame` (a software frame) into `out`, which has the frame's size. `sws` caches the
// swscale context for formats libyuv does not cover. Output alpha is opaque.
Result<void> convertToBgra(const AVFrame* frame, BgraImage& out, ff::Sws& sws);

// Whether convertTilesToBgra takes the frame's format: planar 8-bit 4:2:0.
bool convertsTiles(const AVFrame* frame);
// Converts only the tiles `tiles` marks (a map of the frame's size) into `out`, with the bytes
// convertToBgra gives there; the other pixels of out stay as they are. For convertsTiles
// frames only.
void convertTilesToBgra(const AVFrame* frame, BgraImage& out, const TileChanges& tiles);

} // namespace spulwerk::media
