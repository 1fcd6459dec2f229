// Deliver and its main-thread implementation: where and when work runs, and that nothing runs
// for an owner that is gone.
#include "base/Deliver.h"
#include "base/MainThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace spulwerk {
namespace {

class MainThreadDeliver : public ::testing::Test {
protected:
    MainThreadDeliver() {
        static int argc = 1;
        static char name[] = "base_deliver_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Runs the loop until `done` or five seconds have passed.
    template <typename Done> static void spinUntil(Done done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    std::unique_ptr<QCoreApplication> app_;
};

TEST(Deliver, DefaultRunsAtOnceAndWhileAliveDropsForAGoneOwner) {
    int runs = 0;
    Deliver immediate;
    immediate([&] { ++runs; });
    EXPECT_EQ(runs, 1);

    auto owner = std::make_shared<int>(0);
    Deliver guarded = immediate.whileAlive(owner);
    guarded([&] { ++runs; });
    owner.reset();
    guarded([&] { ++runs; });
    EXPECT_EQ(runs, 2);
}

TEST_F(MainThreadDeliver, WorkFromAWorkerRunsOnTheMainThreadInOrder) {
    std::vector<int> order;
    bool allOnMain = true;
    Deliver toMain = mainThreadDeliver();
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            toMain([&, i] {
                allOnMain &= QThread::currentThread() == app_->thread();
                order.push_back(i);
            });
    });
    worker.join();
    EXPECT_TRUE(order.empty());
    spinUntil([&] { return order.size() == 3; });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(allOnMain);
    EXPECT_TRUE(isMainThread());
    std::optional<bool> workerIsMain;
    std::thread([&] { workerIsMain = isMainThread(); }).join();
    EXPECT_EQ(workerIsMain, false);
}

// Posting on the main thread itself queues: the caller never re-enters its own callback.
TEST_F(MainThreadDeliver, WorkFromTheMainThreadRunsLater) {
    bool ran = false;
    mainThreadDeliver()([&] { ran = true; });
    EXPECT_FALSE(ran);
    spinUntil([&] { return ran; });
    EXPECT_TRUE(ran);
}

// Work already queued when its owner goes is dropped when its turn comes.
TEST_F(MainThreadDeliver, QueuedWorkOfAGoneOwnerIsDropped) {
    std::atomic<int> runs = 0;
    auto lifetime = std::make_unique<DeliveryLifetime>();
    Deliver toOwner = mainThreadDeliver().whileAlive(lifetime->weak());
    std::thread([&] { toOwner([&] { ++runs; }); }).join();
    lifetime.reset();
    bool marker = false;
    mainThreadDeliver()([&] { marker = true; }); // queued after the dropped work
    spinUntil([&] { return marker; });
    EXPECT_EQ(runs.load(), 0);
}

} // namespace
} // namespace spulwerk
