// Everything a frame needs that does not change from frame to frame. Built whole by the
// composition's rebuild and shared read-only with the frames that copied it.
#pragma once

#include "base/BgraImage.h"
#include "base/Rect.h"
#include "graphics/AlphaImage.h"
#include "graphics/CursorAsset.h"
#include "motion/CursorEngine.h"
#include "motion/ZoomEngine.h"
#include "recording/PointerTrack.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk {

// A piece of a canvas-sized image: only the pixels at (x, y) ... in buffer coordinates are
// stored, everything else is transparent.
struct AlphaTile {
    int x = 0, y = 0;
    AlphaImage image;
};
struct BgraTile {
    int x = 0, y = 0;
    BgraImage image;
};

struct RenderState {
    double sourceWidth = 0, sourceHeight = 0; // W, H of capture.json
    int canvasWidth = 0, canvasHeight = 0;

    double cursorScaleSetting = 1.7;
    double pointPixelScale = 1;
    Rect screenRect; // canvas space; empty when nothing of the source is shown
    double contentScale = 1;
    Rect cropRect;               // source pixel space, whole pixels
    std::vector<Rect> maskRects; // source image space, whole pixels, inside the picture
    int pixelBlock = 32;
    double cornerRadius = 0; // canvas pixels, already limited to the screen rectangle
    std::optional<CursorEngine> cursorEngine;
    std::optional<ZoomEngine> zoomEngine;
    std::vector<PointerSample> clicks;
    std::vector<CursorChange> cursorChanges;
    CursorAssetTable cursorAssets;

    BgraImage background;   // gradient and glow, canvas-sized
    BgraImage shadowedBase; // the background with the untransformed shadow already on it
    AlphaImage shadowAlpha; // the shadow's coverage, canvas-sized, for zoomed frames
    BgraImage ringImage;    // 256 x 256

    Rect bubbleRect; // canvas space; empty without a bubble
    std::optional<AlphaTile> bubbleMask;
    std::optional<BgraTile> bubbleBorder;
    bool webcamEnabledState = true;
    double webcamZoomState = 1;
};

} // namespace spulwerk
