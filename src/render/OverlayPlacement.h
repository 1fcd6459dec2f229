// Where the click rings and the cursor of a studio frame go on the canvas buffer: the one
// placement that both the composer and the export's change tracking use.
#pragma once

#include "base/BgraImage.h"
#include "base/Rect.h"
#include "render/FrameRenderer.h"
#include "render/RenderState.h"

#include <optional>
#include <string>
#include <vector>

namespace spulwerk {

// Seconds a click ring grows and fades after its click.
constexpr double ringLifetime = 0.4;

// A ring shown at a frame: its square in buffer pixels and how far it has grown (0 to 1).
struct RingPlacement {
    double left = 0, top = 0, diameter = 0, progress = 0;
};

// The rings shown at source time `at` under `camera`, in click order.
std::vector<RingPlacement> ringPlacements(const RenderState& state, double at,
                                          const CameraTransform& camera);

// The cursor as drawn at a frame: its shape (the state's cursor asset key), its picture scaled
// by `scale` with the top left corner at (left, top) in buffer pixels.
struct CursorPlacement {
    const std::string* shape = nullptr;
    BgraConstView image;
    double left = 0, top = 0, scale = 0;
    Rect area() const { return {left, top, image.width * scale, image.height * scale}; }
};

// The cursor at source time `at` under `camera`; none without a pointer position, outside the
// crop (with a two-point margin) or without the picture of its shape.
std::optional<CursorPlacement> cursorPlacement(const RenderState& state, double at,
                                               const CameraTransform& camera);

// The cursor shape in effect at `at`: the last change at or before it, else the first; null
// without changes.
const std::string* cursorShape(const std::vector<CursorChange>& changes, double at);

} // namespace spulwerk
