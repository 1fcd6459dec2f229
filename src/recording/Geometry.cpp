#include "recording/Geometry.h"

namespace spulwerk {

Geometry::Geometry(uint32_t displayID, Rect contentRect, double pointPixelScale, Size pixelSize,
                   const DisplayLayout& layout)
    : Geometry(layout.displayBounds(displayID).value_or(Rect{}), contentRect, pointPixelScale,
               pixelSize) {}

Geometry::Geometry(Rect displayBounds, Rect contentRect, double pointPixelScale, Size pixelSize)
    : displayBounds_(displayBounds), contentRect_(contentRect), pointPixelScale_(pointPixelScale),
      pixelSize_(pixelSize) {}

Point Geometry::sourcePixel(Point fromGlobal) const {
    const double x = (fromGlobal.x - displayBounds_.minX()) - contentRect_.minX();
    const double y = (fromGlobal.y - displayBounds_.minY()) - contentRect_.minY();
    return {x * pointPixelScale_, y * pointPixelScale_};
}

Point Geometry::normalized(Point sourcePixel) const {
    if (pixelSize_.width > 0 && pixelSize_.height > 0)
        return {sourcePixel.x / pixelSize_.width, sourcePixel.y / pixelSize_.height};
    return {0, 0};
}

Point Geometry::globalPoint(Point fromToolkit, const DisplayLayout& layout) {
    const std::vector<Rect> screens = layout.screenFrames();
    if (screens.empty())
        return {fromToolkit.x, -fromToolkit.y};
    return {fromToolkit.x, screens.front().height - fromToolkit.y};
}

} // namespace spulwerk
