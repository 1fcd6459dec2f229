// Follows the recorded window's frame during a window recording: 30 times a second it asks the
// window list where the window is and keeps every new frame with its host-clock time.
#pragma once

#include "base/Rect.h"
#include "platform/WindowList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QTimer;

namespace spulwerk {

// Threads: construct, start() and stop() on the main thread (the Qt event loop's); the poll
// runs there from a QTimer. frames() may be called from any thread (the recorder calls it from
// the writer's completion thread before it stops the tracker on the main thread).
class WindowFrameTracker {
public:
    struct Sample {
        double t = 0; // host-clock seconds
        Rect rect;    // the window's frame in global desktop points, top-left origin
        bool operator==(const Sample&) const = default;
    };

    static constexpr double pollInterval = 1.0 / 30.0;

    // Touches nothing: no sample, no timer.
    WindowFrameTracker(uint32_t windowID, std::shared_ptr<WindowList> windows);
    ~WindowFrameTracker();
    WindowFrameTracker(const WindowFrameTracker&) = delete;
    WindowFrameTracker& operator=(const WindowFrameTracker&) = delete;

    // Takes a first sample at once, then one every 1/30 s. Once only.
    void start();
    // Ends sampling; the samples stay. Harmless when not running.
    void stop();

    // A copy of the samples, in time order; a sample is kept only when its frame differs from
    // the previous one. A window that vanished adds nothing: its last frame stays in force.
    std::vector<Sample> frames() const;

    // Called on the main thread with each new sample as it is kept (the recorder journals
    // them); set before start().
    std::function<void(const Sample&)> onSample;

    // One poll now (the timer's work; public so tests can drive it without waiting).
    void sampleOnce();

    uint32_t windowID() const { return windowID_; }

private:
    const uint32_t windowID_;
    const std::shared_ptr<WindowList> windows_;
    std::unique_ptr<QTimer> timer_; // main thread only

    mutable std::mutex mutex_; // guards samples_
    std::vector<Sample> samples_;
};

} // namespace spulwerk
