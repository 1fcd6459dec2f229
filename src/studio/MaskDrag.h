// The rubber band of mask drawing: one drag over the preview from press to release, in the
// view's coordinates (y downwards). The view only forwards its mouse events here and paints
// currentRect(); whether the finished rectangle becomes a mask is EditSession::finishMask's.
#pragma once

#include "base/Rect.h"

#include <optional>

namespace spulwerk {

class MaskDrag {
public:
    // A finished drag counts only when it is wider and higher than this (points): a click or
    // a twitch of the hand draws nothing.
    static constexpr double minimumSize = 4;

    // Starts a drag at p; a drag in progress is dropped.
    void press(Point p);
    // The rectangle between the press and p, in either direction; it may reach beyond the
    // view. Returns false (nothing to repaint) without a press.
    bool move(Point p);
    // Ends the drag: its rectangle when it is larger than minimumSize both ways, else none.
    std::optional<Rect> release();
    // Drops a drag in progress (drawing switched on or off).
    void reset();

    bool active() const { return start_.has_value(); }
    const std::optional<Rect>& currentRect() const { return current_; }

private:
    std::optional<Point> start_;
    std::optional<Rect> current_;
};

} // namespace spulwerk
