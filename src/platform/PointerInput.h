// Global pointer input: every press, release, move, drag and scroll anywhere on the desktop,
// whichever application it is meant for.
#pragma once

#include "base/Rect.h"
#include "base/Result.h"

#include <functional>
#include <optional>
#include <string>

namespace spulwerk {

struct PointerInputEvent {
    enum class Kind { move, down, up, drag, scroll };
    enum class Button { left, right, other };

    // Host clock (CLOCK_MONOTONIC seconds) at which the input happened.
    double hostTime = 0;
    Point position; // global desktop points
    Kind kind = Kind::move;
    std::optional<Button> button; // down and up: the button; drag: the button held
    // scroll only: wheel steps, positive for up and left (one notch is 1.0)
    double dx = 0;
    double dy = 0;
    bool operator==(const PointerInputEvent&) const = default;
};

// Contract:
// - start() and stop() are called from the owner's thread; started at most once.
// - The event handler runs on the input's own thread (named by start()), one event after the
//   other in input order. It must return quickly (it typically appends under a lock) and must
//   not call start() or stop().
// - The error handler runs on the same thread at most once, when the input ends by itself
//   (display server gone). stop() never triggers it.
// - After stop() returns neither handler runs again.
class PointerInput {
public:
    using EventHandler = std::function<void(const PointerInputEvent&)>;
    using ErrorHandler = std::function<void(const Error&)>;

    virtual ~PointerInput() = default;
    // Returns once events are being delivered, or fails with a German message.
    virtual Result<void> start(const std::string& threadName, EventHandler onEvent,
                               ErrorHandler onError) = 0;
    virtual void stop() = 0;
};

} // namespace spulwerk
