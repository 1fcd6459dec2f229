// SerialQueue: submission order, sync as a barrier, the thread's name, draining on destruction.
#include "base/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <thread>

using namespace spulwerk;

namespace {

TEST(SerialQueue, RunsItemsOneAtATimeInSubmissionOrder) {
    SerialQueue queue("test.order");
    std::vector<int> seen; // touched only on the queue
    std::atomic<int> running{0};
    bool overlapped = false;
    for (int i = 0; i < 1000; ++i)
        queue.async([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            seen.push_back(i);
            running.fetch_sub(1);
        });
    queue.sync([] {});
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(seen[i], i);
}

TEST(SerialQueue, SyncWaitsForItsOwnWork) {
    SerialQueue queue("test.sync");
    int value = 0;
    queue.async([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        value = 1;
    });
    queue.sync([&] { value *= 10; });
    EXPECT_EQ(value, 10);
}

TEST(SerialQueue, ItsThreadCarriesTheLabel) {
    SerialQueue queue("spulwerk.capture.video");
    char name[32] = {};
    bool current = false;
    queue.sync([&] {
        pthread_getname_np(pthread_self(), name, sizeof name);
        current = queue.isCurrent();
    });
    EXPECT_STREQ(name, "spulwerk.captur"); // the kernel keeps 15 characters
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.label(), "spulwerk.capture.video");
}

TEST(SerialQueue, DestructionRunsEverythingAlreadySubmitted) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue("test.drain");
        queue.async([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        for (int i = 0; i < 100; ++i)
            queue.async([&] { ran.fetch_add(1); });
    }
    EXPECT_EQ(ran.load(), 100);
}

} // namespace
