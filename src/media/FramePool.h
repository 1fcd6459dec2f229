// Pools of reusable pictures of one size: the writer's pixel-buffer pools (BGRA and I420) and
// the readers' decoded-frame buffers, so that no frame-sized memory is allocated per frame.
#pragma once

#include "base/BgraImage.h"
#include "media/I420Image.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace spulwerk {

// Thread safety: acquire() and the release of a picture (dropping its last shared_ptr) may
// happen on any thread. Pictures may outlive the pool object; they are then simply freed.
// Image is BgraImage or I420Image (made as Image(width, height)).
template <class Image> class PicturePool {
public:
    // capacity 0: unbounded (grows to the largest number of pictures held at once).
    PicturePool(int width, int height, int capacity);

    // A picture of the pool's size with undefined contents, or null when `capacity` pictures
    // are out. It returns to the pool when its last reference is dropped.
    std::shared_ptr<Image> acquire();

    int width() const { return width_; }
    int height() const { return height_; }
    int capacity() const { return capacity_; }
    int outstanding() const;

    // Called (on the releasing thread, without the pool's lock) whenever a picture comes back.
    void setOnRelease(std::function<void()> onRelease);

private:
    struct State {
        std::mutex mutex;
        // Protected by mutex:
        std::vector<std::unique_ptr<Image>> free;
        int outstanding = 0;
        std::function<void()> onRelease;
    };
    const int width_;
    const int height_;
    const int capacity_;
    std::shared_ptr<State> state_;
};

extern template class PicturePool<BgraImage>;
extern template class PicturePool<I420Image>;

using FramePool = PicturePool<BgraImage>;
using I420Pool = PicturePool<I420Image>;

} // namespace spulwerk
