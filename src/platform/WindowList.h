// The windows a recording can show (top-level application windows with their owner, title and
// frame) and the frame of one window now, which the window frame tracker polls.
#pragma once

#include "base/Rect.h"
#include "base/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk {

struct WindowInfo {
    uint32_t windowID = 0;            // the application's own window, as capture requests take it
    std::optional<uint32_t> pid;      // the owning process, when the window names it
    std::string applicationName;      // empty when unknown
    std::optional<std::string> title; // none when the window has no title at all
    Rect frame;                       // global desktop points, including the decorations
    int layer = 0;                    // 0 for ordinary application windows, 1 for all others
    bool onScreen = false;            // mapped (viewable) now
    bool operator==(const WindowInfo&) const = default;
};

// Contract: both calls may come from any thread (the implementation serialises them), block
// briefly on the display server and never call back.
class WindowList {
public:
    virtual ~WindowList() = default;

    // Every top-level window, including those not on screen, bottom of the stacking order
    // first. No filtering: that is shareableWindows() (platform/ShareableWindows.h).
    virtual Result<std::vector<WindowInfo>> list() = 0;

    // The window's frame now (decorations included, global desktop points); nothing when the
    // window no longer exists. Cheap enough for a 30 Hz poll: a few round trips.
    virtual std::optional<Rect> frame(uint32_t windowID) = 0;
};

} // namespace spulwerk
