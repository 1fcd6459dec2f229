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
#include "render/SharedImage.h"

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

class OverlayRuns; // render/OverlayRuns.h

// How a state's images are drawn: exactly (the export's and the stills' pixels), or for the
// editor's preview while the look changes, faster and within rounding of the exact ones.
enum class ImageDrawing { exact, preview };

// Images and engines are shared with the states built from this one whose inputs for them
// did not change; everything here is immutable once the state is installed.
struct RenderState {
    double sourceWidth = 0, sourceHeight = 0; // W, H of capture.json
    int canvasWidth = 0, canvasHeight = 0;    // the pixel size this state renders
    // Pixels of this state per pixel of the composition's canvas: every length (radius, blur,
    // shadow offset, rim) is scaled by it, so that a smaller state shows the same picture.
    double lengthScale = 1;

    double cursorScaleSetting = 1.7;
    double pointPixelScale = 1;
    Rect screenRect; // canvas space; empty when nothing of the source is shown
    double contentScale = 1;
    Rect cropRect;               // source pixel space, whole pixels
    std::vector<Rect> maskRects; // source image space, whole pixels, inside the picture
    int pixelBlock = 32;
    double cornerRadius = 0; // canvas pixels, already limited to the screen rectangle
    std::shared_ptr<const CursorEngine> cursorEngine;
    std::shared_ptr<const ZoomEngine> zoomEngine;
    std::vector<PointerSample> clicks;
    std::vector<CursorChange> cursorChanges;
    CursorAssetTable cursorAssets;

    SharedImage<BgraImage> background;   // gradient and glow, canvas-sized
    SharedImage<BgraImage> shadowedBase; // the background with the untransformed shadow on it
    SharedImage<AlphaImage> shadowAlpha; // the shadow's coverage, canvas-sized, for zoomed frames
    SharedImage<BgraImage> ringImage;    // 256 x 256

    Rect bubbleRect; // canvas space; empty without a bubble
    std::shared_ptr<const AlphaTile> bubbleMask;
    std::shared_ptr<const BgraTile> bubbleBorder;        // shadow and rim
    std::shared_ptr<const OverlayRuns> bubbleBorderRuns; // the same, as it is drawn
    bool webcamEnabledState = true;
    double webcamZoomState = 1;

    // What the shared parts were built from, to tell whether the next state may keep them.
    double backgroundRed = -1, backgroundGreen = -1, backgroundBlue = -1;
    ImageDrawing backgroundDrawing = ImageDrawing::exact;
    double smoothing = -1;
    std::vector<ZoomSpec> zoomSpecs;
    ZoomEngine::Parameters zoomParameters;
};

} // namespace spulwerk
