// The fixed rhythm of a screen capture's frame loop: when the next frame is due, the time a
// frame carries, and the log line of a tick that may leave a gap. Shared by the capture
// backends so that every one keeps the same rhythm.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace spulwerk {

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

// One capture loop's rhythm over these rules: when the next tick is due, the time each frame
// carries (never before the last frame's: a tick right after one taken more than an interval
// late is nearly on time for its own due time, which lies before the late one's, so it carries
// its wake-up time), and the log of the ticks that may leave a gap (the first hundred: a
// machine that cannot keep up at all would fill the log). Used by one loop thread only.
class FrameRhythm {
public:
    explicit FrameRhythm(int fps);

    std::chrono::steady_clock::time_point nextDue() const { return next_; }
    // The loop got to the next tick: sets the tick's due and wake-up times and returns the time
    // its frame carries, in host clock seconds.
    double begin(CaptureTick& tick);
    // The tick's frame was handed on at `handedOn`: plans the next tick and logs a late one.
    void end(CaptureTick& tick, std::chrono::steady_clock::time_point handedOn);

private:
    std::chrono::steady_clock::duration interval_;
    std::chrono::steady_clock::time_point next_;
    std::chrono::steady_clock::time_point lastStamp_{};
    int lateTicks_ = 0;
};

// Asks the scheduler for short time slices for the calling thread (the fair scheduler's custom
// slice, Linux 6.12 on; older kernels take the call and ignore it). A capture thread runs a
// fraction of a millisecond per frame; with a short slice it gets the processor when it wakes
// instead of waiting until the encoder's threads have used up their slices. Its niceness stays.
void requestShortTimeSlices();

} // namespace spulwerk
