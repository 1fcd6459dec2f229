// The per-frame pipeline of the studio picture: background and shadow, the cropped, scaled
// and pixelated screen with rounded corners under the virtual camera, click rings, the cursor
// and the webcam bubble, rendered eagerly into one canvas-sized BGRA buffer.
#pragma once

#include "base/BgraImage.h"
#include "base/Rect.h"
#include "render/RenderState.h"

namespace spulwerk {

// T(p) = scale * p + (tx, ty) in canvas space: the camera's zoom and pan, kept inside the canvas.
struct CameraTransform {
    double scale = 1, tx = 0, ty = 0;
    Point apply(Point p) const { return {scale * p.x + tx, scale * p.y + ty}; }
    Point invert(Point p) const { return {(p.x - tx) / scale, (p.y - ty) / scale}; }
    bool isIdentity() const { return scale == 1 && tx == 0 && ty == 0; }
};

CameraTransform cameraTransform(const RenderState& state, double at);

// Source pixel space to canvas space before the camera, and back.
Point canvasFromSource(const RenderState& state, Point source);
Point sourceFromCanvas(const RenderState& state, Point canvas);

// Renders the rows [firstRow, firstRow + rowCount) of out (canvas-sized, row 0 at the top).
// Bands may be rendered on several threads at once into the same buffer.
void renderFrame(const RenderState& state, BgraConstView source, const BgraConstView* webcam,
                 double at, BgraView out, int firstRow, int rowCount);

} // namespace spulwerk
