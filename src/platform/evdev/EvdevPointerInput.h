// Clicks and wheel steps read from the kernel's input devices, for desktops where no program
// receives another program's pointer events (Wayland). evdev knows no place on the desktop:
// the positions come from elsewhere (the screen cast's cursor metadata).
#pragma once

#include "platform/PointerInput.h"
#include "platform/evdev/EvdevDevices.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace spulwerk::evdev {

// The latest pointer position known, in global desktop points; none while nothing is known.
// Called on the input's thread for every event.
using PositionProvider = std::function<std::optional<Point>()>;

// The PointerInput contract, and:
// - Events: presses and releases of the left, right and any other mouse button (down, up)
//   and wheel notches (scroll, ±1 per notch: dy positive up, dx positive left; at most 16
//   from one report). No moves and
//   no drags: the merge with a moving input makes those (MergedPointerInput).
// - Position: what `positions` returns when the reader handles the event. An event while it
//   returns none is dropped, since a click at an invented place (such as the corner 0,0)
//   would steer the automatic zoom there; it is counted in droppedWithoutPosition().
// - Time: the kernel's stamp of the event, on CLOCK_MONOTONIC where the device accepted
//   EVIOCSCLOCKID. A stamp from the future or more than a second old (a device that kept
//   wall-clock stamps) is replaced by the time the reader handled it.
// - Devices: those readable at start(). One that goes away (unplugged) ends only its own
//   part; devices plugged in during a recording are not read.
class EvdevPointerInput : public PointerInput {
public:
    // Scans `folder` (scanPointerDevices) at start().
    explicit EvdevPointerInput(PositionProvider positions,
                               std::filesystem::path folder = "/dev/input");
    // Reads these descriptors as they are: anything carrying struct input_event records.
    EvdevPointerInput(PositionProvider positions, std::vector<PointerDevice> devices);
    ~EvdevPointerInput() override;

    // Fails with a German message when no readable device has mouse buttons or a wheel.
    Result<void> start(const std::string& threadName, EventHandler onEvent,
                       ErrorHandler onError) override;
    void stop() override;

    // Events dropped because no position was known yet; read after stop().
    int droppedWithoutPosition() const { return droppedWithoutPosition_; }

private:
    void run(std::string threadName);

    PositionProvider positions_;
    std::filesystem::path folder_;
    std::vector<PointerDevice> devices_; // owned by the thread while it runs
    EventHandler onEvent_;
    int droppedWithoutPosition_ = 0; // written by the thread, read after it ended
    int wakeFd_ = -1;                // eventfd that ends the thread's poll
    std::thread thread_;
};

// The pointer input of a screen cast on Wayland: its moves (cursor metadata) together with the
// clicks and wheel notches of the readable devices in `folder`, which take the position the
// moves last reported. Without moves: null, since clicks would have no place. Without a
// readable device: the moves alone. The scan is logged ("Pointer").
std::unique_ptr<PointerInput> withEvdevClicks(std::unique_ptr<PointerInput> moves,
                                              const std::filesystem::path& folder = "/dev/input");

} // namespace spulwerk::evdev
