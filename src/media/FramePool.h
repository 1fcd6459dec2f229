// A pool of reusable BGRA frames of one size: the writer's pixel-buffer pool and the readers'
// decoded-frame buffers, so that no frame-sized memory is allocated per frame.
#pragma once

#include "base/BgraImage.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace spulwerk {

// Thread safety: acquire() and the release of a frame (dropping its last shared_ptr) may
// happen on any thread. Frames may outlive the pool object; they are then simply freed.
class FramePool {
public:
    // capacity 0: unbounded (grows to the largest number of frames held at once).
    FramePool(int width, int height, int capacity);

    // A frame of the pool's size with undefined contents, or null when `capacity` frames are
    // out. The frame returns to the pool when its last reference is dropped.
    std::shared_ptr<BgraImage> acquire();

    int width() const { return width_; }
    int height() const { return height_; }
    int capacity() const { return capacity_; }
    int outstanding() const;

    // Called (on the releasing thread, without the pool's lock) whenever a frame comes back.
    void setOnRelease(std::function<void()> onRelease);

private:
    struct State {
        std::mutex mutex;
        // Protected by mutex:
        std::vector<std::unique_ptr<BgraImage>> free;
        int outstanding = 0;
        std::function<void()> onRelease;
    };
    const int width_;
    const int height_;
    const int capacity_;
    std::shared_ptr<State> state_;
};

} // namespace spulwerk
