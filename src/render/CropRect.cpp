#include "render/CropRect.h"

#include <cmath>

namespace spulwerk {

namespace {

double limited(double fraction) {
    if (fraction > 0.4)
        return 0.4;
    if (fraction > 0)
        return fraction;
    return 0; // also for NaN
}

} // namespace

Rect cropRect(const ProjectSettings& settings, double sourceWidth, double sourceHeight) {
    const double left = limited(settings.cropLeft);
    const double right = limited(settings.cropRight);
    const double top = limited(settings.cropTop);
    const double bottom = limited(settings.cropBottom);
    const double W = sourceWidth;
    const double H = sourceHeight;
    return Rect{std::round(left * W), std::round(top * H), std::round(W - left * W - right * W),
                std::round(H - top * H - bottom * H)};
}

} // namespace spulwerk
