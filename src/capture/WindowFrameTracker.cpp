// The window frame tracker's 30 Hz poll on the main thread's event loop.
#include "capture/WindowFrameTracker.h"

#include "base/HostClock.h"

#include <QTimer>

#include <chrono>

namespace spulwerk {

WindowFrameTracker::WindowFrameTracker(uint32_t windowID, std::shared_ptr<WindowList> windows)
    : windowID_(windowID), windows_(std::move(windows)) {}

WindowFrameTracker::~WindowFrameTracker() = default;

void WindowFrameTracker::start() {
    if (timer_)
        return;
    sampleOnce();
    timer_ = std::make_unique<QTimer>();
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(std::chrono::milliseconds(33));
    // The timer belongs to the tracker, so the callback never outlives it.
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { sampleOnce(); });
    timer_->start();
}

void WindowFrameTracker::stop() {
    timer_.reset();
}

std::vector<WindowFrameTracker::Sample> WindowFrameTracker::frames() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

void WindowFrameTracker::sampleOnce() {
    if (!windows_)
        return;
    std::optional<Rect> frame = windows_->frame(windowID_);
    if (!frame)
        return;
    double now = hostClockSeconds();
    std::lock_guard lock(mutex_);
    if (!samples_.empty() && samples_.back().rect == *frame)
        return;
    samples_.push_back(Sample{now, *frame});
    if (onSample)
        onSample(samples_.back());
}

} // namespace spulwerk
