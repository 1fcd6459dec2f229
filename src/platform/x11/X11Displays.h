// Displays from the RandR monitors of the X screen; also answers the recording geometry's
// questions about display bounds and the screen list.
#pragma once

#include "base/DisplayLayout.h"
#include "platform/Displays.h"
#include "platform/x11/X11Connection.h"

#include <mutex>

namespace spulwerk::x11 {

// A monitor's id is the atom of its name, which the server keeps for its lifetime. Without
// RandR monitors the whole root window is one display with id 1.
class X11Displays : public Displays, public DisplayLayout {
public:
    // Connects at once; displayName empty means $DISPLAY.
    static Result<std::unique_ptr<X11Displays>> open(const std::string& displayName = {});

    Result<std::vector<DisplayInfo>> list() override;
    std::optional<Rect> displayBounds(uint32_t displayID) const override;
    std::vector<Rect> screenFrames() const override;

private:
    explicit X11Displays(std::unique_ptr<X11Connection> connection)
        : connection_(std::move(connection)) {}
    Result<std::vector<DisplayInfo>> query() const;

    mutable std::mutex mutex_; // serialises the requests on connection_
    std::unique_ptr<X11Connection> connection_;
};

} // namespace spulwerk::x11
