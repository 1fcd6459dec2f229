// The frame collector of the X11 capture tests.
#include "FrameCollector.h"

#include <cstring>

namespace spulwerk::test {

void FrameCollector::add(const CaptureFrame& frame) {
    Frame copy{frame.status, frame.hostTime, {}};
    if (!frame.image.isEmpty()) {
        copy.image.reset(frame.image.width, frame.image.height);
        for (int row = 0; row < frame.image.height; ++row)
            std::memcpy(copy.image.view().row(row), frame.image.row(row),
                        size_t(frame.image.width) * 4);
    }
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(copy));
    changed_.notify_all();
}

void FrameCollector::fail(const Error& error) {
    std::lock_guard lock(mutex_);
    errors_.push_back(error.message);
    changed_.notify_all();
}

size_t FrameCollector::count() {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

int FrameCollector::waitForFrame(size_t from, const std::function<bool(const Frame&)>& test,
                                 double seconds) {
    std::unique_lock lock(mutex_);
    size_t checked = from;
    bool found = changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        for (; checked < frames_.size(); ++checked)
            if (test(frames_[checked]))
                return true;
        return false;
    });
    return found ? int(checked) : -1;
}

std::vector<FrameStatus> FrameCollector::statuses() {
    std::lock_guard lock(mutex_);
    std::vector<FrameStatus> out;
    for (const Frame& frame : frames_)
        out.push_back(frame.status);
    return out;
}

std::vector<std::string> FrameCollector::errors() {
    std::lock_guard lock(mutex_);
    return errors_;
}

uint32_t FrameCollector::pixel(size_t index, int x, int y) {
    std::lock_guard lock(mutex_);
    const BgraImage& image = frames_.at(index).image;
    return colour(image.view().pixels(y)[x]);
}

} // namespace spulwerk::test
