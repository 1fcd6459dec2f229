#include "recording/RawPointerData.h"

#include "recording/PointerMapping.h"

#include <algorithm>

namespace spulwerk {

PointerTrack makePointerTrack(const std::vector<RawPointerEvent>& events,
                              const std::vector<RawCursorChange>& changes,
                              const std::map<std::string, CursorImage>& images,
                              const std::optional<std::vector<RawWindowFrame>>& windowFrames,
                              double t0, const Geometry& geometry) {
    PointerTrack track;
    std::vector<WindowFrameSample> frames;
    if (windowFrames) {
        for (const RawWindowFrame& frame : *windowFrames)
            frames.push_back(WindowFrameSample{frame.t - t0, frame.rect.minX(), frame.rect.minY(),
                                               frame.rect.width, frame.rect.height});
        track.windowFrames = frames;
    }

    double cutoff = -trailingPointerCutoffSeconds;
    if (!events.empty()) {
        double latest = events.front().t;
        for (const RawPointerEvent& event : events)
            latest = std::max(latest, event.t);
        cutoff = latest - trailingPointerCutoffSeconds;
    }
    for (const RawPointerEvent& event : events) {
        if (event.kind != PointerKind::move && event.t > cutoff)
            continue;
        const double t = event.t - t0;
        const PicturePosition position = mapPointerPosition(event.point, t, geometry, frames);
        track.events.push_back(PointerSample{t, position.px, position.py, position.nx, position.ny,
                                             event.kind, event.button, event.dx, event.dy});
    }
    std::stable_sort(track.events.begin(), track.events.end(),
                     [](const PointerSample& a, const PointerSample& b) { return a.t < b.t; });

    for (const RawCursorChange& change : changes)
        track.cursorChanges.push_back(CursorChange{change.t - t0, change.id});
    std::stable_sort(track.cursorChanges.begin(), track.cursorChanges.end(),
                     [](const CursorChange& a, const CursorChange& b) { return a.t < b.t; });

    // std::map orders its keys as plain strings: c0, c1, c10, c2, ..., hidden.
    for (const auto& [id, image] : images)
        track.cursorImages.push_back(image);
    return track;
}

} // namespace spulwerk
