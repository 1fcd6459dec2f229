// Frame pacing and status for the X11 capture stream.
#include "platform/x11/X11ScreenCapture.h"

#include "base/Log.h"
#include "base/NumberFormat.h"
#include "platform/x11/X11Grabber.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace spulwerk::x11 {

namespace {

// Asks the scheduler for short time slices for the calling thread (the fair scheduler's custom
// slice, Linux 6.12 on; older kernels take the call and ignore it). The capture thread runs a
// fraction of a millisecond per frame; with a short slice it gets the processor when it wakes
// instead of waiting until the encoder's threads have used up their slices. Its niceness stays.
void requestShortSlices() {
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

// A tick the loop got to at most a quarter interval late: its frame keeps the tick's time and
// it leaves no gap worth a log line.
bool nearlyOnTime(std::chrono::steady_clock::duration late,
                  std::chrono::steady_clock::duration interval) {
    return late <= interval / 4;
}

} // namespace

X11ScreenCapture::X11ScreenCapture(ScreenCaptureRequest request, std::string displayName)
    : request_(std::move(request)), displayName_(std::move(displayName)) {}

X11ScreenCapture::~X11ScreenCapture() {
    stop();
}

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

ScreenCaptureFactory X11ScreenCapture::factory(std::string displayName) {
    return [displayName](const ScreenCaptureRequest& request) -> std::unique_ptr<ScreenCapture> {
        return std::make_unique<X11ScreenCapture>(request, displayName);
    };
}

Result<void> X11ScreenCapture::start(const std::string& threadName, FrameHandler onFrame,
                                     ErrorHandler onError) {
    if (thread_.joinable())
        return Error{"Die Bildschirmaufnahme läuft bereits."};
    if (request_.fps <= 0 || request_.fps > 1000)
        return Error{"Ungültige Bildrate für die Bildschirmaufnahme."};
    auto grabber = X11Grabber::open(request_, displayName_);
    if (!grabber)
        return grabber.error();
    onFrame_ = std::move(onFrame);
    onError_ = std::move(onError);
    stopping_ = false;
    thread_ = std::thread(&X11ScreenCapture::run, this, std::move(grabber).value(), threadName);
    return {};
}

void X11ScreenCapture::stop() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    onFrame_ = nullptr;
    onError_ = nullptr;
}

void X11ScreenCapture::run(std::unique_ptr<X11Grabber> grabber, std::string threadName) {
    pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
    requestShortSlices();
    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, the host clock
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / request_.fps));
    auto next = Clock::now();
    bool first = true;
    // Late ticks are logged so that a gap in the movie can be traced to the loop; a machine
    // that cannot keep up at all would fill the log, so only the first ones.
    constexpr int kLateTicksLogged = 100;
    int lateTicks = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, next, [this] { return stopping_; }))
                return;
        }
        CaptureTick tick;
        tick.due = next;
        tick.woke = Clock::now();
        CaptureFrame frame;
        const double stamp = std::chrono::duration<double>(
                                 frameTime(tick.due, interval, tick.woke).time_since_epoch())
                                 .count();
        auto changed = grabber->takeChanges();
        if (changed && (first || changed.value())) {
            frame.hostTime = stamp;
            auto picture = grabber->grab();
            if (picture) {
                frame.status = first ? FrameStatus::started : FrameStatus::complete;
                frame.image = picture.value().view;
                frame.imageOwner = std::move(picture).value().owner;
            } else {
                changed = picture.error();
            }
        } else if (changed) {
            frame.hostTime = stamp;
            frame.status = FrameStatus::idle;
        }
        if (!changed) {
            if (onError_)
                onError_(changed.error());
            return;
        }
        first = false;
        tick.grabbed = Clock::now();
        if (onFrame_)
            onFrame_(frame);
        tick.handedOn = Clock::now();
        next = nextFrameTime(next, interval, tick.handedOn);
        tick.next = next;
        if (lateTicks <= kLateTicksLogged) {
            if (auto text = lateTickText(tick, interval)) {
                Log::write("Capture", ++lateTicks <= kLateTicksLogged
                                          ? *text
                                          : "weitere verspätete Takte werden nicht protokolliert");
            }
        }
    }
}

} // namespace spulwerk::x11
