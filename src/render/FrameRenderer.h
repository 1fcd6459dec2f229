// The per-frame pipeline of the studio picture: background and shadow, the cropped, scaled
// and pixelated screen with rounded corners under the virtual camera, click rings, the cursor
// and the webcam bubble, rendered eagerly into one canvas-sized BGRA buffer.
#pragma once

#include "base/BgraImage.h"
#include "base/Rect.h"
#include "render/RenderState.h"

#include <functional>
#include <vector>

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

// Receives composed rows [first, first + count) of the canvas while they are still in the
// cache: rows.row(0) is canvas row `first`, and the pixels are valid only during the call.
using RowSink = std::function<void(BgraConstView rows, int first, int count)>;

// The same rows handed to sink in consecutive chunks instead of written to a buffer: chunks of
// rowsPerChunk rows from firstRow, the last one ending with the rows asked for.
constexpr int rowsPerChunk = 16;
void renderFrame(const RenderState& state, BgraConstView source, const BgraConstView* webcam,
                 double at, int firstRow, int rowCount, const RowSink& sink);

// Columns [from, to) of a chunk.
struct ColumnSpan {
    int from = 0, to = 0;
    bool operator==(const ColumnSpan&) const = default;
};
// Fills `spans` with the column spans of the chunk of canvas rows [first, first + count) to
// compose: ascending, disjoint, non-empty, inside the canvas; none skips the chunk.
using ChunkSpans = std::function<void(int first, int count, std::vector<ColumnSpan>& spans)>;
// Receives the composed pixels of one span of a chunk while they are in the cache: rows.row(0)
// is canvas row `first` from canvas column `column` on, rows.width columns of `count` rows.
using SpanSink = std::function<void(BgraConstView rows, int first, int count, int column)>;

// The RowSink form composing only the spans `wanted` names. The chunks are the same as
// without spans, and every pixel handed over has the value the whole chunk gives it.
void renderFrame(const RenderState& state, BgraConstView source, const BgraConstView* webcam,
                 double at, int firstRow, int rowCount, const SpanSink& sink,
                 const ChunkSpans& wanted);

} // namespace spulwerk
