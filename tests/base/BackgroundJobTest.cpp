// BackgroundJob: one run at a time, cancel reaches the run, and an owner that is gone hears
// nothing and waits for nothing.
#include "base/BackgroundJob.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace spulwerk {
namespace {

// A latch the test opens by hand.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST(BackgroundJob, OneRunAtATimeAndCancelReachesIt) {
    BackgroundJob job{Deliver()};
    Gate running, finished;
    std::optional<bool> sawCancel;
    ASSERT_TRUE(job.start([&](const CancelFlag& cancel, const Deliver&) {
        running.open();
        while (!cancel.cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawCancel = true;
        return std::function<void()>([&] { finished.open(); });
    }));
    running.wait();
    EXPECT_FALSE(
        job.start([](const CancelFlag&, const Deliver&) { return std::function<void()>(); }));
    EXPECT_FALSE(job.runHere([](const CancelFlag&) {}));
    job.cancel();
    finished.wait();
    EXPECT_EQ(sawCancel, true);
    // Over: the next run may start, and starts uncancelled.
    std::optional<bool> cancelledAtStart;
    EXPECT_TRUE(
        job.runHere([&](const CancelFlag& cancel) { cancelledAtStart = cancel.cancelled(); }));
    EXPECT_EQ(cancelledAtStart, false);
}

TEST(BackgroundJob, DroppingTheJobCancelsAtOnceAndDeliversNothing) {
    Gate running, ended;
    bool delivered = false;
    CancelFlag seen;
    {
        BackgroundJob job{Deliver()};
        job.start([&](const CancelFlag& cancel, const Deliver& toOwner) {
            seen = cancel;
            running.open();
            while (!cancel.cancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            toOwner([&] { delivered = true; });
            ended.open();
            return std::function<void()>([&] { delivered = true; });
        });
        running.wait();
    }
    ended.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(seen.cancelled());
    EXPECT_FALSE(delivered);
}

} // namespace
} // namespace spulwerk
