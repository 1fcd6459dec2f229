// Top-level windows from the window manager's stacking list (EWMH), or the root's mapped
// children when no EWMH window manager runs.
#pragma once

#include "platform/WindowList.h"
#include "platform/x11/X11Connection.h"

#include <mutex>

namespace spulwerk::x11 {

class X11WindowList : public WindowList {
public:
    static Result<std::unique_ptr<X11WindowList>> open(const std::string& displayName = {});

    Result<std::vector<WindowInfo>> list() override;
    std::optional<Rect> frame(uint32_t windowID) override;

private:
    explicit X11WindowList(std::unique_ptr<X11Connection> connection)
        : connection_(std::move(connection)) {}

    std::mutex mutex_; // serialises every request on connection_
    std::unique_ptr<X11Connection> connection_;
};

// Shared with the capture: the window that the window manager placed on the root for this
// client (its frame), or the window itself when it is a child of the root. Nothing when the
// window does not exist.
std::optional<xcb_window_t> topLevelAncestor(xcb_connection_t* connection, xcb_window_t root,
                                             xcb_window_t window);

// The frame of a top-level window in root coordinates, border included.
std::optional<Rect> topLevelFrame(xcb_connection_t* connection, xcb_window_t root,
                                  xcb_window_t topLevel);

} // namespace spulwerk::x11
