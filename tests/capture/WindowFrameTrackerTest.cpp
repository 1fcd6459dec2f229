// The window frame tracker on a private X server with a window manager: one sample for a
// window that stays put, a new one for every new frame (also a return to an earlier one),
// nothing once the window is gone, nothing after stop.
#include "capture/WindowFrameTracker.h"

#include "base/HostClock.h"
#include "platform/x11/X11WindowList.h"
#include "support/TestWindow.h"
#include "support/XServerFixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace spulwerk {
namespace {

class WindowFrameTrackerTest : public test::XServerFixture {
protected:
    test::XServer::Options serverOptions() const override { return {640, 480, true}; }
    void SetUp() override {
        XServerFixture::SetUp();
        static int argc = 1;
        static char name[] = "capture_window_frame_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
        auto windows = x11::X11WindowList::open();
        ASSERT_TRUE(windows.ok()) << windows.error().message;
        windows_ = std::shared_ptr<WindowList>(std::move(windows).value());
    }
    void TearDown() override {
        app_.reset();
        XServerFixture::TearDown();
    }
    // Runs the event loop (the tracker's timer) until `condition` holds or `seconds` pass.
    bool runUntil(const std::function<bool()>& condition, double seconds = 5) {
        const double end = hostClockSeconds() + seconds;
        while (hostClockSeconds() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (condition())
                return true;
        }
        return condition();
    }
    void runFor(double seconds) {
        runUntil([] { return false; }, seconds);
    }

    std::shared_ptr<WindowList> windows_;

private:
    std::unique_ptr<QCoreApplication> app_;
};

TEST_F(WindowFrameTrackerTest, FollowsMovesIncludingABackToAnEarlierFrame) {
    test::TestWindow window("Verfolgt", "spwtest", 0x3050A0, 0xA05030, 60, 40, 300, 200);
    test::TestDisplay display;
    std::optional<Rect> initial;
    ASSERT_TRUE(
        test::waitFor([&] { return (initial = windows_->frame(window.id())).has_value(); }));

    WindowFrameTracker tracker(window.id(), windows_);
    const double beforeStart = hostClockSeconds();
    tracker.start();
    // The first sample is taken at once, before the event loop runs.
    std::vector<WindowFrameTracker::Sample> frames = tracker.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_GE(frames[0].t, beforeStart);
    EXPECT_EQ(frames[0].rect, *initial);
    runFor(0.3);
    EXPECT_EQ(tracker.frames().size(), 1u) << "a window that stays put adds nothing";

    display.moveWindow(window.id(), 200, 150);
    display.sync();
    ASSERT_TRUE(runUntil([&] { return tracker.frames().size() == 2; }));
    Rect moved = tracker.frames()[1].rect;
    EXPECT_NE(moved, *initial);
    EXPECT_EQ(moved.width, initial->width);

    display.moveWindow(window.id(), static_cast<int>(initial->x), static_cast<int>(initial->y));
    display.sync();
    ASSERT_TRUE(runUntil([&] { return tracker.frames().size() == 3; }));
    frames = tracker.frames();
    EXPECT_EQ(frames[2].rect, frames[0].rect);
    EXPECT_LT(frames[0].t, frames[1].t);
    EXPECT_LT(frames[1].t, frames[2].t);

    tracker.stop();
    display.moveWindow(window.id(), 10, 10);
    display.sync();
    runFor(0.3);
    EXPECT_EQ(tracker.frames().size(), 3u) << "no samples after stop";
}

TEST_F(WindowFrameTrackerTest, AWindowThatDisappearsKeepsItsLastFrame) {
    test::TestWindow window("Verschwindet", "spwtest", 0x30A050, 0x103010, 20, 20, 240, 180);
    ASSERT_TRUE(test::waitFor([&] { return windows_->frame(window.id()).has_value(); }));
    WindowFrameTracker tracker(window.id(), windows_);
    tracker.start();
    ASSERT_EQ(tracker.frames().size(), 1u);
    window.close();
    ASSERT_TRUE(runUntil([&] { return !windows_->frame(window.id()).has_value(); }));
    runFor(0.2);
    ASSERT_EQ(tracker.frames().size(), 1u);
    EXPECT_GE(tracker.frames()[0].rect.width, 240); // decorations included
    tracker.stop();
}

TEST_F(WindowFrameTrackerTest, AnUnknownWindowYieldsNoSamples) {
    WindowFrameTracker tracker(0x7fffff, windows_);
    tracker.start();
    runFor(0.1);
    EXPECT_TRUE(tracker.frames().empty());
    tracker.stop();
    tracker.stop();
}

} // namespace
} // namespace spulwerk
