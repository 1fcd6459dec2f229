// The capture loops' rhythm: when the next frame is due after a late one, the time a frame
// carries, and which ticks the log names.
#include "base/FramePacing.h"

#include <gtest/gtest.h>

namespace spulwerk::test {
namespace {

TEST(CapturePacing, ALateFrameIsTakenAtOnceOrItsIntervalIsSkipped) {
    using namespace std::chrono_literals;
    const auto start = std::chrono::steady_clock::time_point{} + 1s;
    const auto interval = std::chrono::steady_clock::duration(10ms);
    struct Case {
        std::chrono::milliseconds now, expected; // both after `start`, the frame just taken
    } cases[] = {{2ms, 10ms},                    // on time: the next interval
                 {10ms, 10ms},                   // just done: the next one now
                 {14ms, 10ms},  // its time passed less than half an interval ago: at once
                 {16ms, 20ms},  // more than half ago: skipped, the rhythm stays
                 {23ms, 20ms},  // one skipped, the one after taken at once
                 {47ms, 50ms}}; // four skipped
    for (const Case& c : cases)
        EXPECT_EQ(nextFrameTime(start, interval, start + c.now) - start, c.expected)
            << "now " << c.now.count() << " ms";
}

TEST(CapturePacing, AFrameTakenALittleLateCarriesTheTimeItWasDue) {
    using namespace std::chrono_literals;
    const auto due = std::chrono::steady_clock::time_point{} + 100s;
    const auto interval = std::chrono::steady_clock::duration(16ms);
    struct Case {
        std::chrono::microseconds woke, expected; // after `due`
    } cases[] = {{0us, 0us}, {400us, 0us}, {4000us, 0us}, {4001us, 4001us}, {9ms, 9ms}};
    for (const Case& c : cases)
        EXPECT_EQ(frameTime(due, interval, due + c.woke) - due, c.expected)
            << "woke " << c.woke.count() << " µs late";
}

TEST(CapturePacing, ATickThatCanLeaveAGapIsLoggedWithItsLatenessAndSkippedTicks) {
    using namespace std::chrono_literals;
    const auto due = std::chrono::steady_clock::time_point{} + 100s;
    const auto interval = std::chrono::steady_clock::duration(16ms);
    struct Case {
        std::chrono::microseconds woke, grabbed, handedOn, next; // after `due`
        const char* expected;                                    // empty: no line
    } cases[] = {
        {1ms, 3ms, 3500us, 16ms, ""}, // on time
        {4ms, 5ms, 5ms, 16ms, ""},    // a quarter interval late: no gap can come of it
        {5ms, 7ms, 7500us, 16ms,
         "Takt bei 100.0050 s (Host-Uhr): 5.0 ms zu spät, Bild in 2.0 ms geholt, in 0.5 ms "
         "übergeben"},
        {1ms, 30ms, 42ms, 48ms, // a slow picture: two ticks skipped
         "Takt bei 100.0010 s (Host-Uhr): 1.0 ms zu spät, Bild in 29.0 ms geholt, in 12.0 ms "
         "übergeben, 2 Takte ausgelassen"},
        {20ms, 21ms, 26ms, 32ms,
         "Takt bei 100.0200 s (Host-Uhr): 20.0 ms zu spät, Bild in 1.0 ms geholt, in 5.0 ms "
         "übergeben, 1 Takt ausgelassen"}};
    for (const Case& c : cases) {
        auto text = lateTickText(
            CaptureTick{due, due + c.woke, due + c.grabbed, due + c.handedOn, due + c.next},
            interval);
        EXPECT_EQ(text.value_or(""), c.expected) << "woke " << c.woke.count() << " µs late";
    }
}

} // namespace
} // namespace spulwerk::test
