#include "recording/PointerMapping.h"

#include <algorithm>

namespace spulwerk {

PicturePosition mapPointerPosition(Point global, double t, const Geometry& geometry,
                                   const std::vector<WindowFrameSample>& windowFrames) {
    Point pixel;
    if (windowFrames.empty()) {
        pixel = geometry.sourcePixel(global);
    } else {
        // Binary search: a long window recording has many events and many frames.
        auto after = std::upper_bound(
            windowFrames.begin(), windowFrames.end(), t,
            [](double time, const WindowFrameSample& frame) { return time < frame.t; });
        const WindowFrameSample& frame =
            after == windowFrames.begin() ? windowFrames.front() : *std::prev(after);
        const double scale = geometry.pointPixelScale();
        pixel = {(global.x - frame.x) * scale, (global.y - frame.y) * scale};
    }
    const Point fraction = geometry.normalized(pixel);
    return {pixel.x, pixel.y, fraction.x, fraction.y};
}

} // namespace spulwerk
