// The capture stream on X11: a thread that takes a picture every frame interval when DAMAGE
// reports a change and reports an idle frame otherwise.
#pragma once

#include "platform/ScreenCapture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace spulwerk::x11 {

class X11Grabber;

// When to take the frame after the one due at `due`, at `now`: a late frame does not make the
// following ones come faster, the rhythm stays. The next one is taken at once when its time
// passed less than half an interval ago; otherwise the intervals whose time passed longer ago
// are skipped.
std::chrono::steady_clock::time_point nextFrameTime(std::chrono::steady_clock::time_point due,
                                                    std::chrono::steady_clock::duration interval,
                                                    std::chrono::steady_clock::time_point now);

// The time a frame taken at `woke` for the tick due at `due` carries: the tick's own time when the
// loop got to it at most a quarter interval late, so that a movie whose loop keeps up runs on an
// exact grid of intervals (a scheduler's wake-up jitter is no step in it, and the picture is off
// by less than a quarter frame); the time it was taken when later.
std::chrono::steady_clock::time_point frameTime(std::chrono::steady_clock::time_point due,
                                                std::chrono::steady_clock::duration interval,
                                                std::chrono::steady_clock::time_point woke);

// The times of one tick of the capture loop, all on the host clock.
struct CaptureTick {
    std::chrono::steady_clock::time_point due;      // when the frame was to be taken
    std::chrono::steady_clock::time_point woke;     // when the loop got to it
    std::chrono::steady_clock::time_point grabbed;  // the picture (or the idle answer) was there
    std::chrono::steady_clock::time_point handedOn; // the frame handler had returned
    std::chrono::steady_clock::time_point next;     // the next frame's time (nextFrameTime)
};

// The log line for a tick that may leave a gap in the movie: the loop woke more than a quarter
// interval late, or the tick took so long that later ticks are skipped. Says when (host clock
// seconds, as the frames' time stamps), how late, how long the picture and the hand-over took
// and how many ticks are skipped; nothing for a tick on time.
std::optional<std::string> lateTickText(const CaptureTick& tick,
                                        std::chrono::steady_clock::duration interval);

class X11ScreenCapture : public ScreenCapture {
public:
    // Connects when started; displayName empty means $DISPLAY.
    explicit X11ScreenCapture(ScreenCaptureRequest request, std::string displayName = {});
    ~X11ScreenCapture() override;

    Result<void> start(const std::string& threadName, FrameHandler onFrame,
                       ErrorHandler onError) override;
    void stop() override;

    // For the recorder's factory.
    static ScreenCaptureFactory factory(std::string displayName = {});

private:
    void run(std::unique_ptr<X11Grabber> grabber, std::string threadName);

    const ScreenCaptureRequest request_;
    const std::string displayName_;
    // Set by start() before the thread runs and reset by stop() after it has ended, so the
    // thread reads them without a lock.
    FrameHandler onFrame_;
    ErrorHandler onError_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false; // guarded by mutex_
    std::thread thread_;    // owner's thread only
};

} // namespace spulwerk::x11
