// The virtual camera of the studio video: automatic zooms from the clicks of a recording, and
// the eased zoom-factor and focus path through a list of zooms.
#pragma once

#include "motion/KeyPath.h"
#include "recording/PointerTrack.h"
#include "recording/ProjectSettings.h"

#include <vector>

namespace spulwerk {

// An immutable value: built once, then copied freely and read from any thread.
class ZoomEngine {
public:
    struct Parameters {
        double scale = 1.6, zoomInDuration = 0.7, zoomOutDuration = 1.0, panDuration = 0.8,
               arrival = 0.15, hold = 2.0, groupGap = 3.2, panThreshold = 0.16;
        // The studio's parameters: scale = zoomScale, the three durations times factor(tempo).
        static Parameters forStudio(double zoomScale, Tempo tempo);
        bool operator==(const Parameters&) const = default;
    };
    // scale is never below 1; the focus is in source pixels (top-left origin) and not clamped.
    struct Camera {
        double scale = 1, focusX = 0, focusY = 0;
        bool operator==(const Camera&) const = default;
    };
    // One zoom: its start and the end of its hold phase.
    struct Event {
        double start = 0, end = 0;
        bool operator==(const Event&) const = default;
    };

    // One zoom per burst of clicks (down samples inside the picture), in time order.
    static std::vector<ZoomSpec> autoSpecs(const std::vector<PointerSample>& clicks,
                                           double sourceWidth, double sourceHeight,
                                           const Parameters& parameters);
    // The specs may come in any order; never fails. Without parameters: Parameters().
    // (Two constructors rather than a default argument: g++ cannot use the nested struct's
    // member initialisers inside the enclosing class.)
    ZoomEngine(std::vector<ZoomSpec> specs, double sourceWidth, double sourceHeight,
               const Parameters& parameters);
    ZoomEngine(std::vector<ZoomSpec> specs, double sourceWidth, double sourceHeight);

    Camera camera(double at) const; // no allocation, any thread
    const std::vector<Event>& events() const { return events_; }

private:
    KeyPath scaleKeys_;         // x is the zoom factor, y unused
    KeyPath focusKeys_;         // source pixels
    std::vector<Event> events_; // one per spec, in start order
};

} // namespace spulwerk
