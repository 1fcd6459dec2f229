#include "base/BackgroundQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace spulwerk {

namespace {

class BackgroundPool {
public:
    ~BackgroundPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    void submit(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(work));
        if (idle_ >= items_.size())
            wake_.notify_one();
        else
            threads_.emplace_back([this] { run(); });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [&] { return stopping_ || !items_.empty(); });
            --idle_;
            if (items_.empty())
                return; // stopping, and nothing left to run
            std::function<void()> work = std::move(items_.front());
            items_.pop_front();
            lock.unlock();
            work();
            work = nullptr; // what the work captured goes before the lock is taken again
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    // Protected by mutex_:
    std::deque<std::function<void()>> items_;
    size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

BackgroundPool& pool() {
    static BackgroundPool instance;
    return instance;
}

} // namespace

void runInBackground(std::function<void()> work) {
    pool().submit(std::move(work));
}

} // namespace spulwerk
