// The one place where canvas space (origin bottom-left, y up) meets pixel buffers (row 0 at
// the top). Code that touches pixels converts through here and nowhere else.
#pragma once

#include "base/Rect.h"

namespace spulwerk {

// A pixel coordinate as a whole index in [low, high], truncated towards zero; NaN gives low.
inline int clampToInt(double value, int low, int high) {
    if (!(value > low))
        return low;
    if (!(value < high))
        return high;
    return static_cast<int>(value);
}

struct CanvasRaster {
    double height = 0; // canvas height in pixels

    double bufferY(double canvasY) const { return height - canvasY; }
    double canvasY(double bufferY) const { return height - bufferY; }
    Point toBuffer(Point canvas) const { return {canvas.x, height - canvas.y}; }
    Point toCanvas(Point buffer) const { return {buffer.x, height - buffer.y}; }
    // The same area with its top edge as y, as a buffer rectangle (x, top row, width, height).
    Rect toBufferRect(const Rect& canvas) const {
        return {canvas.x, height - canvas.maxY(), canvas.width, canvas.height};
    }
};

} // namespace spulwerk
