// Pointer samples for the tests that write a pointer track by hand.
#pragma once

#include "recording/PointerTrack.h"

namespace spulwerk::test {

// A sample at source pixel (px, py); a press or release is one of the left button. The
// normalised position stays zero unless the test sets it.
inline PointerSample pointerAt(double t, double px, double py,
                               PointerKind kind = PointerKind::move) {
    PointerSample s;
    s.t = t;
    s.px = px;
    s.py = py;
    s.kind = kind;
    if (kind == PointerKind::down || kind == PointerKind::up)
        s.button = PointerButton::left;
    return s;
}

// A press of the left button.
inline PointerSample clickAt(double t, double px, double py) {
    return pointerAt(t, px, py, PointerKind::down);
}

} // namespace spulwerk::test
