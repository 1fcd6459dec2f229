// A small, persistent pool of threads that renders one frame in horizontal bands, so that
// neither the export nor the preview starts and joins threads for every frame.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace spulwerk {

// Threads: run() is called from one thread at a time (the export's video queue, the preview's
// compose thread); that thread renders bands itself while the workers render the others. The
// workers live as long as the object and sleep between frames.
class BandPool {
public:
    // threadCount counts the calling thread: threadCount − 1 workers are started.
    explicit BandPool(int threadCount);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    int threadCount() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs work(band) once for every band in [0, bandCount) and returns when all have run.
    // The first exception thrown by a band is rethrown here after the others have finished.
    void run(int bandCount, const std::function<void(int)>& work);

    // The threads this process may run on (its CPU affinity, so that taskset is respected).
    static int availableCores();

private:
    void workerLoop();
    // Takes bands until none is left; returns when this thread finds the job exhausted.
    void drain(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    // Protected by mutex_:
    const std::function<void(int)>* work_ = nullptr;
    uint64_t generation_ = 0;
    int bandCount_ = 0;
    int nextBand_ = 0;
    int finishedBands_ = 0;
    std::exception_ptr failure_;
    bool stopping_ = false;
    // Last, so that the workers start after the fields above exist.
    std::vector<std::thread> workers_;
};

} // namespace spulwerk
