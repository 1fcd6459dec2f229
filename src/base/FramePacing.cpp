// The capture loops' rhythm and their late-tick log.
#include "base/FramePacing.h"

#include "base/Log.h"
#include "base/NumberFormat.h"

#include <cerrno>
#include <cstdint>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace spulwerk {

namespace {

// A tick the loop got to at most a quarter interval late: its frame keeps the tick's time and
// it leaves no gap worth a log line.
bool nearlyOnTime(std::chrono::steady_clock::duration late,
                  std::chrono::steady_clock::duration interval) {
    return late <= interval / 4;
}

} // namespace

std::chrono::steady_clock::time_point nextFrameTime(std::chrono::steady_clock::time_point due,
                                                    std::chrono::steady_clock::duration interval,
                                                    std::chrono::steady_clock::time_point now) {
    auto next = due + interval;
    if (now > next + interval / 2)
        next += (now - next + interval / 2) / interval * interval;
    return next;
}

std::chrono::steady_clock::time_point frameTime(std::chrono::steady_clock::time_point due,
                                                std::chrono::steady_clock::duration interval,
                                                std::chrono::steady_clock::time_point woke) {
    return nearlyOnTime(woke - due, interval) ? due : woke;
}

std::optional<std::string> lateTickText(const CaptureTick& tick,
                                        std::chrono::steady_clock::duration interval) {
    using Millis = std::chrono::duration<double, std::milli>;
    const auto late = tick.woke - tick.due;
    const auto skipped = (tick.next - tick.due) / interval - 1;
    if (nearlyOnTime(late, interval) && skipped <= 0)
        return std::nullopt;
    const double woke = std::chrono::duration<double>(tick.woke.time_since_epoch()).count();
    std::string text =
        "Takt bei " + fixedDecimal(woke, 4) +
        " s (Host-Uhr): " + fixedDecimal(Millis(late).count(), 1) + " ms zu spät, Bild in " +
        fixedDecimal(Millis(tick.grabbed - tick.woke).count(), 1) + " ms geholt, in " +
        fixedDecimal(Millis(tick.handedOn - tick.grabbed).count(), 1) + " ms übergeben";
    if (skipped > 0)
        text +=
            ", " + std::to_string(skipped) + (skipped == 1 ? " Takt" : " Takte") + " ausgelassen";
    return text;
}

void requestShortTimeSlices() {
    struct { // struct sched_attr, first version; glibc has no declaration of it
        uint32_t size;
        uint32_t policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtime;
        uint64_t deadline;
        uint64_t period;
    } attributes{};
    attributes.size = sizeof(attributes);
    attributes.policy = SCHED_OTHER;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    if (errno != 0)
        return;
    attributes.nice = nice;
    attributes.runtime = 300'000; // nanoseconds
    syscall(SYS_sched_setattr, 0, &attributes, 0);
}

FrameRhythm::FrameRhythm(int fps)
    : interval_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(1.0 / fps))),
      next_(std::chrono::steady_clock::now()) {}

double FrameRhythm::begin(CaptureTick& tick) {
    tick.due = next_;
    tick.woke = std::chrono::steady_clock::now();
    auto stamp = frameTime(tick.due, interval_, tick.woke);
    if (stamp <= lastStamp_)
        stamp = tick.woke;
    lastStamp_ = stamp;
    return std::chrono::duration<double>(stamp.time_since_epoch()).count();
}

void FrameRhythm::end(CaptureTick& tick, std::chrono::steady_clock::time_point handedOn) {
    constexpr int logged = 100;
    tick.handedOn = handedOn;
    next_ = nextFrameTime(next_, interval_, handedOn);
    tick.next = next_;
    if (lateTicks_ > logged)
        return;
    if (auto text = lateTickText(tick, interval_))
        Log::write("Capture", ++lateTicks_ <= logged
                                  ? *text
                                  : "weitere verspätete Takte werden nicht protokolliert");
}

} // namespace spulwerk
