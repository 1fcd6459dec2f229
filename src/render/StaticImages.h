// The images the composer prepares once per settings change: background, shadow, click
// ring, the webcam bubble's mask and rim.
#pragma once

#include "base/BgraImage.h"
#include "base/Rect.h"
#include "render/CanvasRaster.h"
#include "render/RenderState.h"

namespace spulwerk {

struct BackgroundColor {
    double red = 0, green = 0, blue = 0;
};

// Diagonal gradient from the light colour (top left) to the dark colour (bottom right) with a
// faint white glow above the centre.
// The images below that take `threads` draw in parts on that many threads; the pixels do not
// depend on their number.
BgraImage makeBackground(int canvasWidth, int canvasHeight, BackgroundColor color, int threads = 1);
// The same picture from our own arithmetic instead of cairo's, for the editor's preview while
// the look changes, in a fraction of the time: a channel differs from makeBackground's by
// rounding alone (one step here and there, two in a few pixels; above 70 dB PSNR). The export
// and the stills keep makeBackground's very pixels.
BgraImage makePreviewBackground(int canvasWidth, int canvasHeight, BackgroundColor color,
                                int threads = 1);

// Coverage of the drop shadow of the rounded screen rectangle (canvas space): offset 24 pixels
// downwards, blur 70, opacity 0.55. The rectangle itself is not part of it. lengthScale
// scales the offset and the blur for a canvas drawn smaller than the composition's.
AlphaImage makeShadowAlpha(int canvasWidth, int canvasHeight, const Rect& screenRect,
                           double cornerRadius, double lengthScale = 1, int threads = 1);

// background darkened by the shadow's coverage.
BgraImage composeShadowedBase(const BgraImage& background, const AlphaImage& shadow,
                              int threads = 1);

// The 256 x 256 click ring: an orange circle line of width 18 from radius 107 to 125.
BgraImage makeRingImage();

// The opaque disc inscribed in the bubble (canvas space), as a tile of the canvas.
AlphaTile makeBubbleMask(int canvasWidth, int canvasHeight, const Rect& bubble);

// The bubble's outer shadow (offset 10 down, blur 34, opacity 0.45, only outside the disc)
// and its white rim just inside the edge, as a tile of the canvas. lengthScale as for the
// shadow (offset, blur and the rim's least width).
BgraTile makeBubbleBorder(int canvasWidth, int canvasHeight, const Rect& bubble,
                          double lengthScale = 1);

} // namespace spulwerk
