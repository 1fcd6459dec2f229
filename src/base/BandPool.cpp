// Band rendering on persistent workers: a job is a band count and a function; every thread
// (the caller included) takes the next free band until none is left.
#include "base/BandPool.h"

#include <sched.h>

#include <algorithm>

namespace spulwerk {

BandPool::BandPool(int threadCount) {
    const int workers = std::max(0, threadCount - 1);
    workers_.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i)
        workers_.emplace_back([this] { workerLoop(); });
}

BandPool::~BandPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

int BandPool::availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void BandPool::drain(std::unique_lock<std::mutex>& lock) {
    while (work_ && nextBand_ < bandCount_) {
        const int band = nextBand_++;
        const std::function<void(int)>* work = work_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*work)(band);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !failure_)
            failure_ = failure;
        if (++finishedBands_ == bandCount_)
            done_.notify_all();
    }
}

void BandPool::workerLoop() {
    std::unique_lock lock(mutex_);
    uint64_t seen = generation_;
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_)
            return;
        seen = generation_;
        drain(lock);
    }
}

void BandPool::run(int bandCount, const std::function<void(int)>& work) {
    if (bandCount <= 0)
        return;
    std::unique_lock lock(mutex_);
    work_ = &work;
    bandCount_ = bandCount;
    nextBand_ = 0;
    finishedBands_ = 0;
    failure_ = nullptr;
    ++generation_;
    if (!workers_.empty() && bandCount > 1)
        wake_.notify_all();
    drain(lock);
    done_.wait(lock, [&] { return finishedBands_ == bandCount_; });
    work_ = nullptr;
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    lock.unlock();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace spulwerk
