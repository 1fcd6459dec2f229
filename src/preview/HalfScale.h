// Halving a picture by averaging each 2 × 2 block of pixels. The preview composes at twice the
// view's size where it shrinks the canvas to less than half, and halves the result: a bilinear
// scale far below one skips most source pixels, which breaks thin text and lines of a screen
// recording apart; the average of four keeps every pixel's share.
#pragma once

#include "base/BgraImage.h"

namespace spulwerk {

// out is (in.width / 2) × (in.height / 2) or smaller; each of its pixels is the rounded mean of
// the 2 × 2 block of `in` at twice its position (premultiplied BGRA, every channel alike).
void halveInto(BgraConstView in, BgraView out);

} // namespace spulwerk
