// Builds a render state from the project settings at one pixel size, keeping from an earlier
// state of the same size every image and engine whose inputs did not change.
#pragma once

#include "graphics/CursorAsset.h"
#include "recording/CaptureInfo.h"
#include "recording/PointerTrack.h"
#include "recording/ProjectSettings.h"
#include "render/RenderState.h"

#include <memory>
#include <vector>

namespace spulwerk {

// What stays the same for a composition's whole life, decoded once.
struct RenderInputs {
    CaptureInfo info;
    PointerTrack track;
    bool hasWebcam = false;
    int canvasWidth = 0; // the composition's canvas: lengths are given for it
    int canvasHeight = 0;
    CursorAssetTable cursorAssets;
    SharedImage<BgraImage> ringImage;
    int buildThreads = 1; // threads for drawing one image (the pixels do not depend on it)
};

// The zoom list in effect for these settings (sorted by start).
std::vector<ZoomSpec> zoomSpecsFor(const RenderInputs& inputs, const ProjectSettings& settings);

// The state for drawing the canvas at width × height pixels (the canvas itself, or the same
// picture smaller: lengths scaled by height / canvas height). `previous`, when given, is a
// state of the same size whose unchanged parts are kept. Thread-safe: any thread.
std::shared_ptr<const RenderState>
buildRenderState(const RenderInputs& inputs, const ProjectSettings& settings,
                 const std::vector<ZoomSpec>& zoomSpecs, int width, int height,
                 const RenderState* previous, ImageDrawing drawing = ImageDrawing::exact);

} // namespace spulwerk
