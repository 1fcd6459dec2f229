// PicturePool: free list behind a mutex; the shared_ptr deleter hands pictures back.
#include "media/FramePool.h"

namespace spulwerk {

template <class Image>
PicturePool<Image>::PicturePool(int width, int height, int capacity)
    : width_(width), height_(height), capacity_(capacity), state_(std::make_shared<State>()) {}

template <class Image> std::shared_ptr<Image> PicturePool<Image>::acquire() {
    std::unique_ptr<Image> image;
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
            image = std::make_unique<Image>(width_, height_);
        } catch (...) {
            std::lock_guard lock(state_->mutex);
            --state_->outstanding;
            throw;
        }
    }
    std::weak_ptr<State> weak = state_;
    return std::shared_ptr<Image>(image.release(), [weak](Image* released) {
        std::unique_ptr<Image> owned(released);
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

template <class Image> int PicturePool<Image>::outstanding() const {
    std::lock_guard lock(state_->mutex);
    return state_->outstanding;
}

template <class Image> void PicturePool<Image>::setOnRelease(std::function<void()> onRelease) {
    std::lock_guard lock(state_->mutex);
    state_->onRelease = std::move(onRelease);
}

template class PicturePool<BgraImage>;
template class PicturePool<I420Image>;

} // namespace spulwerk
