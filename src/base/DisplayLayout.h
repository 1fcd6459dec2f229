// What the platform tells about its displays, for capture geometry: the bounds of a display in
// the global desktop space (points, origin top-left of the primary display, y down) and the
// list of screens, primary first. The X11 implementation lives in platform/x11; tests use a
// fixed layout.
#pragma once

#include "base/Rect.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace spulwerk {

class DisplayLayout {
public:
    virtual ~DisplayLayout() = default;
    // Nothing when the platform knows no display with this identifier.
    virtual std::optional<Rect> displayBounds(uint32_t displayID) const = 0;
    // Screen frames in global desktop points, the primary screen first; may be empty.
    virtual std::vector<Rect> screenFrames() const = 0;
};

} // namespace spulwerk
