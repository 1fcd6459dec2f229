// What a pointer input hands on, collected from its thread for the test to wait for and read.
#pragma once

#include "platform/PointerInput.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace spulwerk::evdev {

class PointerEvents {
public:
    PointerInput::EventHandler handler() {
        return [this](const PointerInputEvent& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            changed_.notify_all();
        };
    }
    PointerInput::ErrorHandler errorHandler() {
        return [this](const Error& error) {
            std::lock_guard lock(mutex_);
            errors_.push_back(error.message);
            changed_.notify_all();
        };
    }
    // The events so far, once there are `count` of them or the time is up.
    std::vector<PointerInputEvent> waitFor(size_t count, double seconds = 5) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                          [&] { return events_.size() >= count; });
        return events_;
    }
    std::vector<PointerInputEvent> events() { return waitFor(0); }
    std::vector<std::string> errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PointerInputEvent> events_;
    std::vector<std::string> errors_;
};

} // namespace spulwerk::evdev
