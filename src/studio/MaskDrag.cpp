#include "studio/MaskDrag.h"

#include <algorithm>
#include <cmath>

namespace spulwerk {

void MaskDrag::press(Point p) {
    start_ = p;
    current_.reset();
}

bool MaskDrag::move(Point p) {
    if (!start_)
        return false;
    const Point s = *start_;
    current_ =
        Rect{std::min(p.x, s.x), std::min(p.y, s.y), std::abs(p.x - s.x), std::abs(p.y - s.y)};
    return true;
}

std::optional<Rect> MaskDrag::release() {
    std::optional<Rect> r = current_;
    reset();
    if (r && r->width > minimumSize && r->height > minimumSize)
        return r;
    return std::nullopt;
}

void MaskDrag::reset() {
    start_.reset();
    current_.reset();
}

} // namespace spulwerk
