// The merge of two pointer inputs on a thread of its own.
#include "platform/evdev/MergedPointerInput.h"

#include "base/HostClock.h"
#include "base/Log.h"

#include <algorithm>
#include <chrono>
#include <pthread.h>

namespace spulwerk::evdev {

void LatestPointerPosition::update(Point position) {
    std::lock_guard lock(mutex_);
    position_ = position;
}

std::optional<Point> LatestPointerPosition::get() const {
    std::lock_guard lock(mutex_);
    return position_;
}

std::function<std::optional<Point>()> LatestPointerPosition::provider() {
    return [self = shared_from_this()] {
        return self->get();
    };
}

MergedPointerInput::MergedPointerInput(std::unique_ptr<PointerInput> first,
                                       std::unique_ptr<PointerInput> second,
                                       std::shared_ptr<LatestPointerPosition> latest,
                                       double maxDelay)
    : inputs_{std::move(first), std::move(second)}, latest_(std::move(latest)),
      maxDelay_(maxDelay) {}

MergedPointerInput::~MergedPointerInput() {
    stop();
}

Result<void> MergedPointerInput::start(const std::string& threadName, EventHandler onEvent,
                                       ErrorHandler onError) {
    if (thread_.joinable())
        return Error{"Die Zeigeraufzeichnung l\u00e4uft bereits."};
    onEvent_ = std::move(onEvent);
    onError_ = std::move(onError);
    {
        std::lock_guard lock(mutex_);
        pending_ = {};
        lastTime_[0] = lastTime_[1] = std::nullopt;
        endError_.reset();
        draining_ = false;
    }
    held_.clear();
    thread_ = std::thread(&MergedPointerInput::run, this, threadName);

    {
        // Both count as running from the start, so that the first one's events wait for the
        // second one as they will later.
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < 2; ++i)
            running_[i] = inputs_[i] != nullptr;
    }
    std::optional<Error> firstFailure;
    int started = 0;
    for (size_t i = 0; i < 2; ++i) {
        if (!inputs_[i])
            continue;
        // Thread names stay within the 15 characters a thread may have.
        std::string name = threadName.substr(0, 13) + (i == 0 ? ".a" : ".b");
        Result<void> result = inputs_[i]->start(
            name, [this, i](const PointerInputEvent& event) { arrive(i, event); },
            [this, i](const Error& error) { ended(i, error); });
        if (result) {
            ++started;
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            running_[i] = false;
        }
        wake_.notify_all();
        Log::write("Pointer", "Eine Zeigerquelle fehlt: " + result.error().message);
        if (!firstFailure)
            firstFailure = result.error();
    }
    if (started == 0) {
        stop();
        return firstFailure.value_or(Error{"Keine Zeigerquelle vorhanden."});
    }
    return {};
}

void MergedPointerInput::stop() {
    if (!thread_.joinable())
        return;
    for (auto& input : inputs_)
        if (input)
            input->stop();
    {
        std::lock_guard lock(mutex_);
        running_[0] = running_[1] = false;
        draining_ = true;
    }
    wake_.notify_all();
    thread_.join();
    onEvent_ = nullptr;
    onError_ = nullptr;
}

void MergedPointerInput::arrive(size_t source, const PointerInputEvent& event) {
    if (latest_ && source == 0)
        latest_->update(event.position);
    {
        std::lock_guard lock(mutex_);
        pending_.push(Pending{event, hostClockSeconds(), sequence_++, source});
        lastTime_[source] = std::max(lastTime_[source].value_or(event.hostTime), event.hostTime);
    }
    wake_.notify_all();
}

void MergedPointerInput::ended(size_t source, const Error& error) {
    {
        std::lock_guard lock(mutex_);
        running_[source] = false;
        if (!running_[0] && !running_[1])
            endError_ = error;
    }
    wake_.notify_all();
}

void MergedPointerInput::run(std::string threadName) {
    pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        if (pending_.empty()) {
            if (draining_)
                return;
            if (endError_) {
                Error error = *endError_;
                endError_.reset();
                lock.unlock();
                if (onError_)
                    onError_(error);
                lock.lock();
                continue;
            }
            wake_.wait(lock);
            continue;
        }
        const Pending& next = pending_.top();
        size_t other = 1 - next.source;
        // Nothing earlier can come from the other input once it is past this time or gone.
        bool otherPast =
            !running_[other] || (lastTime_[other] && *lastTime_[other] >= next.event.hostTime);
        double waited = hostClockSeconds() - next.arrival;
        if (draining_ || otherPast || waited >= maxDelay_) {
            PointerInputEvent event = next.event;
            pending_.pop();
            lock.unlock();
            handOn(event);
            lock.lock();
            continue;
        }
        wake_.wait_for(lock, std::chrono::duration<double>(maxDelay_ - waited));
    }
}

void MergedPointerInput::handOn(PointerInputEvent event) {
    using Kind = PointerInputEvent::Kind;
    using Button = PointerInputEvent::Button;
    if (event.kind == Kind::down && event.button &&
        std::find(held_.begin(), held_.end(), *event.button) == held_.end())
        held_.push_back(*event.button);
    else if (event.kind == Kind::up && event.button)
        std::erase(held_, *event.button);
    else if (event.kind == Kind::move && !held_.empty()) {
        event.kind = Kind::drag;
        for (Button button : {Button::left, Button::right, Button::other})
            if (std::find(held_.begin(), held_.end(), button) != held_.end()) {
                event.button = button;
                break;
            }
    }
    if (onEvent_)
        onEvent_(event);
}

} // namespace spulwerk::evdev
