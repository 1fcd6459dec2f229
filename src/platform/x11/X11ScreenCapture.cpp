// Frame pacing and status for the X11 capture stream.
#include "platform/x11/X11ScreenCapture.h"

#include "base/FramePacing.h"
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
    FrameRhythm rhythm(request_.fps);
    bool first = true;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, rhythm.nextDue(), [this] { return stopping_; }))
                return;
        }
        CaptureTick tick;
        CaptureFrame frame;
        const double stamp = rhythm.begin(tick);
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
        rhythm.end(tick, Clock::now());
    }
}

} // namespace spulwerk::x11
