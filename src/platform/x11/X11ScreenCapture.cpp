// Frame pacing and status for the X11 capture stream.
#include "platform/x11/X11ScreenCapture.h"

#include "base/FramePacing.h"
#include "base/Log.h"
#include "platform/x11/X11Grabber.h"

#include <chrono>
#include <pthread.h>

namespace spulwerk::x11 {

X11ScreenCapture::X11ScreenCapture(ScreenCaptureRequest request, std::string displayName)
    : request_(std::move(request)), displayName_(std::move(displayName)) {}

X11ScreenCapture::~X11ScreenCapture() {
    stop();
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
    requestShortTimeSlices();
    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, the host clock
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / request_.fps));
    auto next = Clock::now();
    Clock::time_point lastStamp{};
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
        // A tick right after one taken more than an interval late is nearly on time for its
        // own due time, which lies before the late one's: it carries its wake-up time instead,
        // so that frame times only ever go forward.
        auto stampTime = frameTime(tick.due, interval, tick.woke);
        if (stampTime <= lastStamp)
            stampTime = tick.woke;
        lastStamp = stampTime;
        const double stamp = std::chrono::duration<double>(stampTime.time_since_epoch()).count();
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
