// What of a studio frame has to be composed anew when the picture it is written into already
// holds an earlier frame. A frame's pixels depend on the screen frame, the webcam frame, the
// camera, the cursor and the click rings at its time (everything else of the render state is
// fixed for an export). When the camera and the screen frame's size are the same as for the
// picture's frame, only the canvas pixels that read changed screen pixels (through the camera,
// the scaler's two-by-two footprint and the masks' cells) or that an overlay covers in either
// frame can differ; every other pixel keeps its bytes. The export uses this to skip the rest of
// the composing and of the 4:2:0 conversion.
#pragma once

#include "base/BgraImage.h"
#include "base/Rect.h"
#include "media/TileChanges.h"
#include "render/FrameRenderer.h"
#include "render/RenderState.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk {

// The inputs of one composed frame that are not the screen frame's pixels.
struct FrameInputs {
    CameraTransform camera;
    int sourceWidth = 0, sourceHeight = 0;
    // The cursor as drawn: where, how large, which picture; its area in buffer pixels.
    struct Cursor {
        double left = 0, top = 0, scale = 0;
        std::string shape;
        Rect area;
        bool operator==(const Cursor&) const = default;
    };
    std::optional<Cursor> cursor;
    std::vector<Rect> rings; // buffer areas of the rings shown; each grows every frame
    // The webcam frame shown (its identity, not its pixels); -1 without one.
    int64_t webcam = -1;
};

// The inputs of the frame at source time `at` with a screen frame of that size.
FrameInputs frameInputs(const RenderState& state, double at, int sourceWidth, int sourceHeight,
                        int64_t webcam);

// Canvas pixels to compose, in tiles of tileWidth columns by one row: all of them, or the
// marked ones.
class CanvasTiles {
public:
    static constexpr int tileWidth = 32;
    static CanvasTiles every() { return CanvasTiles(); }
    CanvasTiles(int width, int height);

    bool all() const { return all_; }
    // The tiles that the buffer area touches, widened by a pixel each way.
    void markArea(const Rect& area);
    // Tiles [fromTile, toTile) of a row.
    void markTiles(int row, int fromTile, int toTile);
    // The marked columns of rows [first, first + count) as spans, ascending, whole tiles (the
    // last one ending with the canvas); spans less than a tile apart are joined.
    void spans(int first, int count, std::vector<ColumnSpan>& out) const;
    // Pixels marked, when not all are.
    int64_t markedPixels() const;

private:
    CanvasTiles() = default;
    bool all_ = true;
    int width_ = 0, height_ = 0, tiles_ = 0, words_ = 0;
    std::vector<uint64_t> bits_; // words_ per row, bit t of a row for its tile t
};

// The tiles in which a frame composed with `next` may differ from one composed with `held`,
// when their screen frames differ at most in the tiles `source` marks. Everything when the
// camera or the screen frame's size differ, or `source` has another size.
CanvasTiles changedTiles(const RenderState& state, const FrameInputs& held, const FrameInputs& next,
                         const TileChanges& source);

// Which frame each of the writer's pool pictures holds, and the screen changes of the recent
// frames, so that a frame written into a picture that came back from the encoder composes only
// what differs from the frame the picture holds. A picture is known by its address: the pool
// keeps its pictures for its whole life and the encoder only reads them, so a picture that
// comes back holds exactly the frame last written into it. Not thread-safe.
class PictureHistory {
public:
    // Frames further back than this are forgotten: their pictures are composed whole. The
    // pool hands out the picture that came back last first, so one of its pictures may wait
    // for a hundred frames and more.
    static constexpr int depth = 240;

    // The next frame: its inputs and the tiles its screen frame changed from the previous
    // frame's. Returns the tiles to compose into `picture` for it.
    CanvasTiles next(const RenderState& state, const void* picture, FrameInputs inputs,
                     TileChanges changes);
    // The frame given to next() is now in `picture`, whole.
    void written(const void* picture);
    // Forgets every picture (one that was left half-written).
    void clear();

private:
    struct Frame {
        int64_t sequence = 0;
        FrameInputs inputs;
        TileChanges changes;
    };
    std::deque<Frame> frames_; // the newest last
    std::map<const void*, int64_t> pictures_;
    int64_t sequence_ = 0;
};

} // namespace spulwerk
