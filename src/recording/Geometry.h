// Capture geometry: where the recorded display lies on the desktop, which rectangle of it the
// picture shows and how many source pixels a point covers; turns desktop positions into
// positions in the recorded picture.
#pragma once

#include "base/DisplayLayout.h"
#include "base/Rect.h"

#include <cstdint>

namespace spulwerk {

class Geometry {
public:
    // displayBounds from the layout; a display the layout does not know gives an empty
    // rectangle at the origin.
    Geometry(uint32_t displayID, Rect contentRect, double pointPixelScale, Size pixelSize,
             const DisplayLayout& layout);
    Geometry(Rect displayBounds, Rect contentRect, double pointPixelScale, Size pixelSize);

    // Global desktop points to source pixels; not rounded, not clamped.
    Point sourcePixel(Point fromGlobal) const;
    // Source pixels to fractions of the picture; (0, 0) when the pixel size is not positive.
    Point normalized(Point sourcePixel) const;
    // Toolkit screen points (bottom-left origin of the primary screen, y up) to global desktop
    // points. Only the primary screen's height matters, whichever screen the point is on.
    static Point globalPoint(Point fromToolkit, const DisplayLayout& layout);

    const Rect& displayBounds() const { return displayBounds_; } // global desktop points
    const Rect& contentRect() const { return contentRect_; }     // relative to the display
    double pointPixelScale() const { return pointPixelScale_; }  // source pixels per point
    const Size& pixelSize() const { return pixelSize_; }         // of the frames in source.mov

    bool operator==(const Geometry&) const = default;

private:
    Rect displayBounds_;
    Rect contentRect_;
    double pointPixelScale_;
    Size pixelSize_;
};

} // namespace spulwerk
