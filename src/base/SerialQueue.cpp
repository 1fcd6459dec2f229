#include "base/SerialQueue.h"

#include <cassert>
#include <latch>
#include <pthread.h>

namespace spulwerk {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), thread_([this] { run(); }) {
    pthread_setname_np(thread_.native_handle(), label_.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work) {
    assert(!isCurrent());
    std::latch done(1);
    async([&] {
        work();
        done.count_down();
    });
    done.wait();
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> item;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !items_.empty(); });
            if (items_.empty())
                return; // stopping and drained
            item = std::move(items_.front());
            items_.pop_front();
        }
        item();
    }
}

} // namespace spulwerk
