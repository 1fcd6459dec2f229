// SerialQueue: one worker thread that runs submitted work items in submission order.
// The label names the thread (truncated to the kernel's 15 characters).
//
// Thread safety: async() and sync() may be called from any thread. Calling sync() from the
// queue's own thread would deadlock and is a programming error (asserted).
// Destruction runs every item already submitted, then joins the thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace spulwerk {

class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    void async(std::function<void()> work);
    // Runs work on the queue and waits until it has run.
    void sync(const std::function<void()>& work);
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();

    const std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Protected by mutex_:
    std::deque<std::function<void()>> items_;
    bool stopping_ = false;
    // Last, so that it starts after the fields above exist.
    std::thread thread_;
};

} // namespace spulwerk
