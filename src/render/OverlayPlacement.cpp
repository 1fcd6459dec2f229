#include "render/OverlayPlacement.h"

#include "render/CanvasRaster.h"

namespace spulwerk {

std::vector<RingPlacement> ringPlacements(const RenderState& state, double at,
                                          const CameraTransform& camera) {
    std::vector<RingPlacement> rings;
    const CanvasRaster raster{static_cast<double>(state.canvasHeight)};
    for (const PointerSample& click : clicksAlive(state.clicks, at, ringLifetime, maxClickMarks)) {
        const double age = at - click.t;
        if (!(age >= 0 && age < ringLifetime))
            continue;
        const double p = age / ringLifetime;
        const Point centre =
            raster.toBuffer(camera.apply(canvasFromSource(state, {click.px, click.py})));
        const double diameter = 2 * (30 + 90 * p) * camera.scale * state.contentScale;
        rings.push_back({centre.x - diameter / 2, centre.y - diameter / 2, diameter, p});
    }
    return rings;
}

std::optional<CursorPlacement> cursorPlacement(const RenderState& state, double at,
                                               const CameraTransform& camera) {
    if (!state.cursorEngine)
        return std::nullopt;
    const std::optional<Point> position = state.cursorEngine->position(at);
    if (!position)
        return std::nullopt;
    const Rect& crop = state.cropRect;
    if (!Rect{crop.x - 2, crop.y - 2, crop.width + 4, crop.height + 4}.contains(*position))
        return std::nullopt;
    const std::string* shape = cursorShape(state.cursorChanges, at);
    if (!shape)
        return std::nullopt;
    const auto asset = state.cursorAssets.find(*shape);
    if (asset == state.cursorAssets.end())
        return std::nullopt;
    const CursorGeometry& geometry = asset->second.geometry;
    const BgraConstView image = asset->second.image->view();
    const double k =
        state.cursorScaleSetting * camera.scale * state.contentScale * state.pointPixelScale;
    const Point hotspot = camera.apply(canvasFromSource(state, *position));
    const double scale = geometry.width * k / image.width;
    const double lowerLeftY = hotspot.y - k * geometry.height + k * geometry.hotspotY;
    const CanvasRaster raster{static_cast<double>(state.canvasHeight)};
    return CursorPlacement{&asset->first, image, hotspot.x - k * geometry.hotspotX,
                           raster.bufferY(lowerLeftY + image.height * scale), scale};
}

const std::string* cursorShape(const std::vector<CursorChange>& changes, double at) {
    if (changes.empty())
        return nullptr;
    const std::string* id = &changes.front().id;
    for (const CursorChange& change : changes) {
        if (change.t <= at)
            id = &change.id;
        else
            break;
    }
    return id;
}

} // namespace spulwerk
