// The machine-readable frame counter in every demo picture: a row of black and white blocks
// that spell the frame number in binary, large enough to survive lossy coding and scaling.
//
// Layout for a picture of W × H pixels (source pixels, origin top-left, y down):
//   block  = max(16, round(W / 80)) pixels square (24 at 1920 wide, 16 up to 1320 wide)
//   blocks = 16, bit 15 (most significant) leftmost, white = 1, black = 0
//   left   = block, top = H - 2 × block (one block of margin to the left and bottom edges)
// The band sits on an orange plate that reaches block / 4 beyond it on every side. Counters
// run 0 … 65535; longer movies wrap around.
#pragma once

#include "base/BgraImage.h"
#include "base/Rect.h"

namespace spulwerk {

struct FrameCounterBand {
    static constexpr int bits = 16;

    int block = 16;
    int left = 0;
    int top = 0;

    // The band of a picture of this size. Pictures narrower than 18 blocks of 16 (288 px) or
    // lower than 3 blocks cannot carry it; the demo refuses such sizes.
    static FrameCounterBand forPicture(int width, int height);
    static bool fits(int width, int height);

    // The blocks (plate included), in the picture's pixels.
    Rect area() const;

    void draw(BgraView picture, int frameNumber) const;
};

// The frame number the band shows in `frame`, or -1 when the band is not readable (a block
// that is neither clearly dark nor clearly light: a blend of two frames, a covered band).
// `frame` is the source picture itself, at its own size.
int frameCounterAt(BgraConstView frame);

// The same, for a frame in which the whole source picture (sourceWidth × sourceHeight) appears
// scaled into `pictureInFrame` (frame pixels, origin top-left); a studio export without zoom
// and without padding has pictureInFrame = the whole frame.
int frameCounterAt(BgraConstView frame, int sourceWidth, int sourceHeight, Rect pictureInFrame);

} // namespace spulwerk
