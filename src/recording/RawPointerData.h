// What the pointer recorder collects while a recording runs (host-clock times, global desktop
// positions) and the one conversion of it into pointer.json's track, shared by the recorder's
// own save and by the completion of a recording that was cut short.
#pragma once

#include "base/Rect.h"
#include "recording/Geometry.h"
#include "recording/PointerTrack.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk {

struct RawPointerEvent {
    double t = 0; // host-clock seconds
    Point point;  // global desktop points
    PointerKind kind = PointerKind::move;
    std::optional<PointerButton> button;
    std::optional<double> dx, dy; // scroll only
    bool operator==(const RawPointerEvent&) const = default;
};

struct RawCursorChange {
    double t = 0; // host-clock seconds
    std::string id;
    bool operator==(const RawCursorChange&) const = default;
};

struct RawWindowFrame {
    double t = 0; // host-clock seconds
    Rect rect;    // global desktop points, top-left origin
    bool operator==(const RawWindowFrame&) const = default;
};

// Presses, releases, drags and scrolls this close to the last event are left out of
// pointer.json: they are usually the click on the stop control.
inline constexpr double trailingPointerCutoffSeconds = 1.0;

// pointer.json's track: times relative to t0 (the recording's time zero on the host clock),
// positions in source pixels through `geometry`, or relative to the window's frame when
// `windowFrames` is given; the trailing presses dropped; events and changes stably sorted by
// time; the images in id order.
PointerTrack makePointerTrack(const std::vector<RawPointerEvent>& events,
                              const std::vector<RawCursorChange>& changes,
                              const std::map<std::string, CursorImage>& images,
                              const std::optional<std::vector<RawWindowFrame>>& windowFrames,
                              double t0, const Geometry& geometry);

} // namespace spulwerk
