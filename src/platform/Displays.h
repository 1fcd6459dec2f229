// The displays a recording can show: one entry per monitor of the desktop, with its bounds in
// the global desktop space (points, origin top-left of the primary display, y down).
#pragma once

#include "base/Rect.h"
#include "base/Result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace spulwerk {

struct DisplayInfo {
    uint32_t id = 0;  // stable while the monitor stays connected; never 0
    std::string name; // the monitor's name as the desktop knows it ("DP-1"), may be empty
    Rect bounds;      // global desktop points
    double pointPixelScale = 1.0; // frame pixels per point
    bool primary = false;
    bool operator==(const DisplayInfo&) const = default;
};

// Contract: list() may be called from any thread, blocks briefly on the display server and
// keeps no state between calls. The primary display comes first, the others in the server's
// order. A failure (no display server) carries a German message.
class Displays {
public:
    virtual ~Displays() = default;
    virtual Result<std::vector<DisplayInfo>> list() = 0;
};

} // namespace spulwerk
