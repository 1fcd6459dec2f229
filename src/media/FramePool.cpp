// FramePool: free list behind a mutex; the shared_ptr deleter hands frames back.
#include "media/FramePool.h"

namespace spulwerk {

FramePool::FramePool(int width, int height, int capacity)
    : width_(width), height_(height), capacity_(capacity), state_(std::make_shared<State>()) {}

std::shared_ptr<BgraImage> FramePool::acquire() {
    std::unique_ptr<BgraImage> image;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->free.empty()) {
            image = std::move(state_->free.back());
            state_->free.pop_back();
        } else if (capacity_ > 0 && state_->outstanding >= capacity_) {
            return nullptr;
        }
        ++state_->outstanding;
    }
    if (!image) {
        try {
            image = std::make_unique<BgraImage>(width_, height_);
        } catch (...) {
            std::lock_guard lock(state_->mutex);
            --state_->outstanding;
            throw;
        }
    }
    std::weak_ptr<State> weak = state_;
    return std::shared_ptr<BgraImage>(image.release(), [weak](BgraImage* released) {
        std::unique_ptr<BgraImage> owned(released);
        auto state = weak.lock();
        if (!state)
            return;
        std::function<void()> notify;
        {
            std::lock_guard lock(state->mutex);
            state->free.push_back(std::move(owned));
            --state->outstanding;
            notify = state->onRelease;
        }
        if (notify)
            notify();
    });
}

int FramePool::outstanding() const {
    std::lock_guard lock(state_->mutex);
    return state_->outstanding;
}

void FramePool::setOnRelease(std::function<void()> onRelease) {
    std::lock_guard lock(state_->mutex);
    state_->onRelease = std::move(onRelease);
}

} // namespace spulwerk
