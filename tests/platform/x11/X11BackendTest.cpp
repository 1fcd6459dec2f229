// The X11 backend against a real Xvfb with openbox: displays, the window list and frames,
// display, region and window captures with their frame statuses, pointer events and the cursor.
#include "FrameCollector.h"

#include "base/HostClock.h"
#include "platform/x11/X11CursorSource.h"
#include "platform/x11/X11Displays.h"
#include "platform/x11/X11Grabber.h"
#include "platform/x11/X11PointerInput.h"
#include "platform/x11/X11ScreenCapture.h"
#include "platform/x11/X11WindowList.h"
#include "support/TestWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace spulwerk::test {
namespace {

using namespace spulwerk::x11;
using ::testing::Each;
using ::testing::ElementsAre;

constexpr uint32_t kRed = 0xd02020, kGreen = 0x20c040, kBlue = 0x2040e0, kYellow = 0xe0d020;

class X11BackendTest : public XServerFixture {
protected:
    std::unique_ptr<X11WindowList> windowList() {
        auto list = X11WindowList::open();
        EXPECT_TRUE(list.ok());
        return std::move(list).value();
    }
    // The frame once the window manager has placed the window (it reparents and moves it
    // shortly after the client maps it).
    Rect settledFrame(uint32_t window) {
        auto list = windowList();
        std::optional<Rect> last;
        waitFor([&] {
            auto now = list->frame(window);
            bool stable = now && last && *now == *last;
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return stable;
        });
        return last.value_or(Rect{});
    }

    std::unique_ptr<X11ScreenCapture> capture(ScreenCaptureRequest request,
                                              FrameCollector& frames) {
        auto capture = std::make_unique<X11ScreenCapture>(std::move(request));
        auto started = capture->start(
            "test.capture", [&frames](const CaptureFrame& f) { frames.add(f); },
            [&frames](const Error& e) { frames.fail(e); });
        EXPECT_TRUE(started.ok()) << (started ? "" : started.error().message);
        return capture;
    }
};

TEST_F(X11BackendTest, ListsTheScreenAsThePrimaryDisplayWithItsBounds) {
    auto displays = X11Displays::open();
    ASSERT_TRUE(displays.ok());
    auto list = displays.value()->list();
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list.value().size(), 1u);
    const DisplayInfo& display = list.value()[0];
    EXPECT_NE(display.id, 0u);
    EXPECT_TRUE(display.primary);
    EXPECT_EQ(display.bounds, (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(display.pointPixelScale, 1.0);

    const DisplayLayout& layout = *displays.value();
    EXPECT_EQ(layout.displayBounds(display.id), display.bounds);
    EXPECT_EQ(layout.displayBounds(display.id + 12345), std::nullopt);
    EXPECT_THAT(layout.screenFrames(), ElementsAre(display.bounds));
}

TEST_F(X11BackendTest, ConnectingToAMissingServerGivesAGermanMessage) {
    auto displays = X11Displays::open(":987");
    ASSERT_FALSE(displays.ok());
    EXPECT_EQ(displays.error().message, "Keine Verbindung zum X-Server (DISPLAY=:987).");
}

TEST_F(X11BackendTest, ListsTheClientWindowWithOwnerTitleAndFrame) {
    TestWindow window("Grüne Fläche", "Farbtest", kGreen, kRed, 100, 120, 320, 240);
    Rect frame = settledFrame(window.id());
    auto list = windowList()->list();
    ASSERT_TRUE(list.ok());
    auto found = std::find_if(list.value().begin(), list.value().end(),
                              [&](const WindowInfo& w) { return w.windowID == window.id(); });
    ASSERT_NE(found, list.value().end());
    EXPECT_EQ(found->title, "Grüne Fläche");
    EXPECT_EQ(found->applicationName, "Farbtest");
    EXPECT_EQ(found->pid, uint32_t(window.pid()));
    EXPECT_EQ(found->layer, 0);
    EXPECT_TRUE(found->onScreen);
    EXPECT_EQ(found->frame, frame);
    // The frame holds the client area and the window manager's decorations around it.
    EXPECT_GE(found->frame.width, 320);
    EXPECT_GT(found->frame.height, 240);

    window.close();
    EXPECT_TRUE(waitFor([&] { return !windowList()->frame(window.id()); }));
}

TEST_F(X11BackendTest, FrameFollowsAMovedWindow) {
    TestWindow window("Wandert", "Farbtest", kGreen, kRed, 100, 100, 300, 200);
    Rect before = settledFrame(window.id());
    TestDisplay display;
    display.moveWindow(window.id(), 500, 300);
    auto list = windowList();
    EXPECT_TRUE(waitFor([&] {
        auto now = list->frame(window.id());
        return now && now->x != before.x && now->y != before.y;
    }));
    Rect after = settledFrame(window.id());
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
    EXPECT_EQ(after.x - before.x, 400);
    EXPECT_EQ(after.y - before.y, 200);
}

TEST_F(X11BackendTest, DisplayCaptureShowsTheWindowAtItsPosition) {
    TestWindow window("Rot", "Farbtest", kRed, kGreen, 200, 150, 300, 200);
    Rect frame = settledFrame(window.id());
    FrameCollector frames;
    auto running = capture(ScreenCaptureRequest::displayArea(Rect{0, 0, 1280, 800}, 30), frames);
    ASSERT_GE(frames.waitForFrame(0, [](auto&) { return true; }), 0);
    running->stop();
    ASSERT_EQ(frames.statuses().front(), FrameStatus::started);
    int cx = int(frame.x + frame.width / 2), cy = int(frame.y + frame.height / 2);
    EXPECT_EQ(frames.pixel(0, cx, cy), kRed);
    EXPECT_NE(frames.pixel(0, 5, 5), kRed);
}

TEST_F(X11BackendTest, UnchangedScreenGivesIdleFramesAndAChangeGivesComplete) {
    TestWindow window("Klick mich", "Farbtest", kBlue, kYellow, 300, 200, 300, 200);
    Rect frame = settledFrame(window.id());
    FrameCollector frames;
    auto running = capture(ScreenCaptureRequest::displayArea(Rect{0, 0, 1280, 800}, 60), frames);
    auto isIdle = [](const FrameCollector::Frame& f) {
        return f.status == FrameStatus::idle;
    };
    int idle = frames.waitForFrame(0, isIdle);
    ASSERT_GT(idle, 0);
    // A few quiet intervals: nothing but idle frames, and they carry no picture.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    size_t quietEnd = frames.count();
    auto statuses = frames.statuses();
    std::vector<FrameStatus> quiet(statuses.begin() + idle, statuses.begin() + long(quietEnd));
    EXPECT_THAT(quiet, Each(FrameStatus::idle));

    int cx = int(frame.x + frame.width / 2), cy = int(frame.y + frame.height / 2);
    TestDisplay display;
    display.click(cx, cy);
    int complete = frames.waitForFrame(quietEnd, [&](const FrameCollector::Frame& f) {
        return f.status == FrameStatus::complete &&
               colour(f.image.view().pixels(cy)[cx]) == kYellow;
    });
    running->stop();
    EXPECT_GT(complete, 0);
    EXPECT_TRUE(frames.errors().empty());
}

// The grabber's pictures for a consumer that reads them later: a held picture is not written
// over by the ones after it, all held still leaves pictures (without an owner), a released
// slot is taken again, and a held picture outlives the grabber.
TEST_F(X11BackendTest, HeldPicturesStayAsTheyWereWhileLaterOnesAreTaken) {
    TestDisplay display;
    xcb_connection_t* c = display.get();
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, display.root(), 0, nullptr);
    auto paint = [&](uint32_t rgb) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &rgb);
        xcb_rectangle_t all{0, 0, 64, 64};
        xcb_poly_fill_rectangle(c, display.root(), gc, 1, &all);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    };
    auto grabber = X11Grabber::open(ScreenCaptureRequest::displayArea(Rect{0, 0, 64, 64}, 60),
                                    this->display());
    ASSERT_TRUE(grabber.ok()) << grabber.error().message;
    auto take = [&](uint32_t rgb) {
        paint(rgb);
        auto picture = grabber.value()->grab();
        EXPECT_TRUE(picture.ok());
        return picture.ok() ? std::move(picture).value() : X11Grabber::Picture{};
    };
    auto colourOf = [](const X11Grabber::Picture& picture) {
        return colour(picture.view.pixels(32)[32]);
    };

    std::vector<X11Grabber::Picture> held;
    for (int i = 0; i < X11Grabber::kHeldSlots; ++i) {
        held.push_back(take(0x101010u * uint32_t(i + 1)));
        EXPECT_TRUE(held.back().owner) << i;
    }
    X11Grabber::Picture unheld = take(kRed);
    EXPECT_FALSE(unheld.owner);
    EXPECT_EQ(colourOf(unheld), kRed);
    for (int i = 0; i < X11Grabber::kHeldSlots; ++i)
        EXPECT_EQ(colourOf(held[size_t(i)]), 0x101010u * uint32_t(i + 1)) << i;

    const uint8_t* released = held[2].view.data;
    held[2] = {};
    X11Grabber::Picture again = take(kGreen);
    EXPECT_TRUE(again.owner);
    EXPECT_EQ(again.view.data, released);
    EXPECT_EQ(colourOf(again), kGreen);

    grabber = Error{"closed"};
    EXPECT_EQ(colourOf(again), kGreen);
    EXPECT_EQ(colourOf(held[0]), 0x101010u);
}

TEST_F(X11BackendTest, RegionCaptureIgnoresChangesOutsideTheRegion) {
    TestWindow inside("Innen", "Farbtest", kBlue, kYellow, 100, 100, 300, 200);
    TestWindow outside("Außen", "Farbtest", kRed, kGreen, 800, 400, 300, 200);
    Rect in = settledFrame(inside.id());
    Rect out = settledFrame(outside.id());
    Rect region{in.x - 20, in.y - 20, in.width + 40, in.height + 40};
    FrameCollector frames;
    auto running = capture(ScreenCaptureRequest::displayArea(region, 60), frames);
    ASSERT_GE(frames.waitForFrame(0, [](auto& f) { return f.status == FrameStatus::idle; }), 0);
    EXPECT_EQ(frames.pixel(0, 20 + int(in.width / 2), 20 + int(in.height / 2)), kBlue);

    TestDisplay display;
    size_t before = frames.count();
    display.click(int(out.x + out.width / 2), int(out.y + out.height / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto statuses = frames.statuses();
    EXPECT_THAT(std::vector<FrameStatus>(statuses.begin() + long(before), statuses.end()),
                Each(FrameStatus::idle));

    size_t afterOutside = frames.count();
    display.click(int(in.x + in.width / 2), int(in.y + in.height / 2));
    int complete = frames.waitForFrame(afterOutside, [&](const FrameCollector::Frame& f) {
        return f.status == FrameStatus::complete &&
               colour(f.image.view().pixels(20 + int(in.height / 2))[20 + int(in.width / 2)]) ==
                   kYellow;
    });
    running->stop();
    EXPECT_GT(complete, 0);
}

TEST_F(X11BackendTest, ExcludedWindowIsLeftOutAndWhatLiesBeneathShows) {
    TestWindow below("Unten", "Farbtest", kRed, kRed, 200, 200, 400, 300);
    settledFrame(below.id());
    TestWindow own("Eigenes Fenster", "Spulwerk", kBlue, kBlue, 300, 250, 200, 150);
    Rect ownFrame = settledFrame(own.id());
    int cx = int(ownFrame.x + ownFrame.width / 2), cy = int(ownFrame.y + ownFrame.height / 2);

    struct Case {
        std::vector<uint32_t> excluded;
        uint32_t expected;
    } cases[] = {{{}, kBlue}, {{own.id()}, kRed}};
    for (const Case& c : cases) {
        FrameCollector frames;
        auto running = capture(
            ScreenCaptureRequest::displayArea(Rect{0, 0, 1280, 800}, 30, c.excluded), frames);
        ASSERT_GE(frames.waitForFrame(0, [](auto&) { return true; }), 0);
        running->stop();
        EXPECT_EQ(frames.pixel(0, cx, cy), c.expected) << "excluded " << c.excluded.size();
    }
}

// The windows are looked at again whenever they change: one that is left out and moved over
// the area while the capture runs stays out of the picture.
TEST_F(X11BackendTest, AnExcludedWindowMovedOverTheAreaStaysOut) {
    TestWindow below("Unten", "Farbtest", kRed, kRed, 100, 100, 400, 300);
    settledFrame(below.id());
    // Clicked once the move is done, so that a picture is taken then; apart from the others
    // (a click raises the window).
    TestWindow trigger("Auslöser", "Farbtest", kYellow, kGreen, 540, 20, 120, 100);
    Rect triggerFrame = settledFrame(trigger.id());
    TestWindow own("Eigenes Fenster", "Spulwerk", kBlue, kBlue, 800, 500, 200, 150);
    settledFrame(own.id());
    FrameCollector frames;
    auto running =
        capture(ScreenCaptureRequest::displayArea(Rect{0, 0, 700, 500}, 30, {own.id()}), frames);
    ASSERT_GE(frames.waitForFrame(0, [](auto&) { return true; }), 0);

    TestDisplay display;
    display.moveWindow(own.id(), 250, 150);
    Rect moved = settledFrame(own.id());
    ASSERT_LT(moved.maxX(), triggerFrame.x);
    ASSERT_LT(moved.maxY(), 500);
    const int clickX = int(triggerFrame.x + triggerFrame.width / 2);
    const int clickY = int(triggerFrame.y + triggerFrame.height / 2);
    size_t afterMove = frames.count();
    display.click(clickX, clickY);
    int changed = frames.waitForFrame(afterMove, [&](const FrameCollector::Frame& f) {
        return f.status == FrameStatus::complete &&
               colour(f.image.view().pixels(clickY)[clickX]) == kGreen;
    });
    running->stop();
    ASSERT_GE(changed, 0);
    EXPECT_EQ(frames.pixel(size_t(changed), int(moved.x + moved.width / 2),
                           int(moved.y + moved.height / 2)),
              kRed);
}

TEST_F(X11BackendTest, WindowCaptureShowsTheWindowCoveredAndAfterAMove) {
    TestWindow target("Ziel", "Farbtest", kGreen, kYellow, 100, 100, 300, 200);
    Rect frame = settledFrame(target.id());
    TestWindow cover("Decke", "Farbtest", kBlue, kBlue, 50, 50, 600, 500);
    settledFrame(cover.id());

    FrameCollector frames;
    int width = int(frame.width) & ~1, height = int(frame.height) & ~1;
    auto running = capture(ScreenCaptureRequest::window(target.id(), width, height, 30), frames);
    ASSERT_GE(frames.waitForFrame(0, [](auto&) { return true; }), 0);
    EXPECT_EQ(frames.pixel(0, width / 2, height / 2), kGreen);

    // Moved half out from under the cover, then clicked where it shows: the capture follows
    // the window and sees its new colour.
    TestDisplay display;
    display.moveWindow(target.id(), 500, 400);
    Rect moved = settledFrame(target.id());
    size_t afterMove = frames.count();
    display.click(int(moved.maxX()) - 20, int(moved.maxY()) - 20);
    int changed = frames.waitForFrame(afterMove, [&](const FrameCollector::Frame& f) {
        return f.status == FrameStatus::complete &&
               colour(f.image.view().pixels(height / 2)[width / 2]) == kYellow;
    });
    running->stop();
    EXPECT_GT(changed, 0);
}

TEST_F(X11BackendTest, ClosingTheCapturedWindowReportsOneError) {
    auto target =
        std::make_unique<TestWindow>("Geht weg", "Farbtest", kGreen, kGreen, 100, 100, 300, 200);
    Rect frame = settledFrame(target->id());
    FrameCollector frames;
    auto running =
        capture(ScreenCaptureRequest::window(target->id(), int(frame.width), int(frame.height), 60),
                frames);
    ASSERT_GE(frames.waitForFrame(0, [](auto&) { return true; }), 0);
    target->close();
    EXPECT_TRUE(waitFor([&] { return !frames.errors().empty(); }));
    size_t framesAtError = frames.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    running->stop();
    EXPECT_THAT(frames.errors(), ElementsAre("Das aufgenommene Fenster wurde geschlossen."));
    EXPECT_EQ(frames.count(), framesAtError);
}

TEST_F(X11BackendTest, StartFailsWithAGermanMessageForBadRequests) {
    struct Case {
        ScreenCaptureRequest request;
        std::string message;
    } cases[] = {
        {ScreenCaptureRequest::displayArea(Rect{1000, 0, 400, 300}, 60),
         "Der Aufnahmebereich liegt nicht auf dem Bildschirm."},
        {ScreenCaptureRequest::displayArea(Rect{0, 0, 0, 300}, 60),
         "Der Aufnahmebereich liegt nicht auf dem Bildschirm."},
        {ScreenCaptureRequest::window(0x7654321, 100, 100, 60),
         "Das Fenster ist nicht mehr vorhanden."},
        {ScreenCaptureRequest::displayArea(Rect{0, 0, 100, 100}, 0),
         "Ungültige Bildrate für die Bildschirmaufnahme."},
    };
    for (const Case& c : cases) {
        X11ScreenCapture capture(c.request);
        bool called = false;
        auto started = capture.start(
            "test.capture", [&](const CaptureFrame&) { called = true; },
            [&](const Error&) { called = true; });
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().message, c.message);
        capture.stop();
        EXPECT_FALSE(called);
    }
}

// Keeps what a pointer input delivers.
class PointerEvents {
public:
    // Starts `input` delivering here.
    void collect(X11PointerInput& input) {
        auto started = input.start(
            "test.pointer", [this](const PointerInputEvent& e) { add(e); }, [](const Error&) {});
        ASSERT_TRUE(started.ok());
    }
    void add(const PointerInputEvent& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::vector<PointerInputEvent> snapshot() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<PointerInputEvent> waitFor(size_t minimum, PointerInputEvent::Kind kind) {
        std::vector<PointerInputEvent> matching;
        test::waitFor([&] {
            matching.clear();
            for (const auto& e : snapshot())
                if (e.kind == kind)
                    matching.push_back(e);
            return matching.size() >= minimum;
        });
        return matching;
    }

private:
    std::mutex mutex_;
    std::vector<PointerInputEvent> events_;
};

TEST_F(X11BackendTest, ClicksArriveAsDownAndUpAtTheirPositionAndTime) {
    TestDisplay display;
    display.movePointer(10, 10);
    X11PointerInput input;
    PointerEvents events;
    ASSERT_NO_FATAL_FAILURE(events.collect(input));
    using Kind = PointerInputEvent::Kind;
    using Button = PointerInputEvent::Button;
    struct Case {
        int button;
        Point at;
        std::optional<Button> expected;
    } cases[] = {{1, {640, 400}, Button::left},
                 {3, {100, 700}, Button::right},
                 {2, {1279, 0}, Button::other}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        display.movePointer(int(c.at.x), int(c.at.y));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        double before = hostClockSeconds();
        display.button(c.button, true);
        double pressed = hostClockSeconds();
        display.button(c.button, false);
        auto downs = events.waitFor(i + 1, Kind::down);
        auto ups = events.waitFor(i + 1, Kind::up);
        ASSERT_EQ(downs.size(), i + 1);
        ASSERT_EQ(ups.size(), i + 1);
        EXPECT_EQ(downs[i].button, c.expected);
        EXPECT_EQ(ups[i].button, c.expected);
        EXPECT_EQ(downs[i].position, c.at);
        EXPECT_EQ(ups[i].position, c.at);
        // Server stamps are whole milliseconds, so a stamp may read up to 1 ms
        // early.
        EXPECT_GE(downs[i].hostTime, before - 0.002);
        EXPECT_LE(downs[i].hostTime, pressed + 0.002);
        EXPECT_LE(downs[i].hostTime, ups[i].hostTime);
    }
    input.stop();
}

TEST_F(X11BackendTest, MotionDragAndWheelBecomeMoveDragAndScroll) {
    TestDisplay display;
    display.movePointer(10, 10);
    X11PointerInput input;
    PointerEvents events;
    ASSERT_NO_FATAL_FAILURE(events.collect(input));
    using Kind = PointerInputEvent::Kind;
    display.movePointer(200, 210);
    auto moves = events.waitFor(1, Kind::move);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.back().position, (Point{200, 210}));
    EXPECT_EQ(moves.back().button, std::nullopt);

    display.button(1, true);
    display.movePointer(260, 250);
    display.button(1, false);
    auto drags = events.waitFor(1, Kind::drag);
    ASSERT_FALSE(drags.empty());
    EXPECT_EQ(drags.back().position, (Point{260, 250}));
    EXPECT_EQ(drags.back().button, PointerInputEvent::Button::left);

    struct Wheel {
        int button;
        double dx, dy;
    } wheels[] = {{4, 0, 1}, {5, 0, -1}, {6, 1, 0}, {7, -1, 0}};
    for (const Wheel& wheel : wheels) {
        display.button(wheel.button, true);
        display.button(wheel.button, false);
    }
    auto scrolls = events.waitFor(4, Kind::scroll);
    ASSERT_EQ(scrolls.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(scrolls[i].dx, wheels[i].dx) << i;
        EXPECT_EQ(scrolls[i].dy, wheels[i].dy) << i;
        EXPECT_EQ(scrolls[i].position, (Point{260, 250}));
    }
    input.stop();
    // Wheel buttons never show up as presses: the drag's left press and release are all.
    std::vector<std::pair<Kind, std::optional<PointerInputEvent::Button>>> buttons;
    for (const auto& e : events.snapshot())
        if (e.kind == Kind::down || e.kind == Kind::up)
            buttons.emplace_back(e.kind, e.button);
    EXPECT_THAT(buttons, ElementsAre(std::pair(Kind::down, PointerInputEvent::Button::left),
                                     std::pair(Kind::up, PointerInputEvent::Button::left)));
}

// A warp moves the pointer without any device input, so no raw event announces it; each
// position still arrives, as a move, or as a drag while a button is held.
TEST_F(X11BackendTest, WarpedMovesArriveAtTheirPositions) {
    TestDisplay display;
    display.movePointer(10, 10);
    X11PointerInput input;
    PointerEvents events;
    ASSERT_NO_FATAL_FAILURE(events.collect(input));
    using Kind = PointerInputEvent::Kind;
    const Point path[] = {{300, 200}, {900, 500}, {1200, 700}};
    for (size_t i = 0; i < std::size(path); ++i) {
        double before = hostClockSeconds();
        display.warpPointer(int(path[i].x), int(path[i].y));
        auto moves = events.waitFor(i + 1, Kind::move);
        ASSERT_EQ(moves.size(), i + 1);
        EXPECT_EQ(moves[i].position, path[i]);
        EXPECT_GE(moves[i].hostTime, before);
        EXPECT_LE(moves[i].hostTime, hostClockSeconds());
    }
    display.button(1, true);
    // The press is handled first, as a hand's press comes before its drag: a press still in
    // flight when the pointer jumps takes the new position (raw events carry none), and the
    // jump is then no move.
    ASSERT_EQ(events.waitFor(1, Kind::down).size(), 1u);
    display.warpPointer(400, 300);
    auto drags = events.waitFor(1, Kind::drag);
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0].position, (Point{400, 300}));
    EXPECT_EQ(drags[0].button, PointerInputEvent::Button::left);
    display.button(1, false);
    input.stop();
    // A position is reported once: the reads that follow a warp add nothing.
    EXPECT_EQ(events.waitFor(0, Kind::move).size(), std::size(path));
}

TEST_F(X11BackendTest, CursorImageHasPixelsAndAHotSpotInside) {
    TestDisplay display;
    display.movePointer(321, 123);
    auto cursors = X11CursorSource::open();
    ASSERT_TRUE(cursors.ok());
    auto cursor = cursors.value()->currentCursor();
    ASSERT_TRUE(cursor.ok());
    ASSERT_TRUE(cursor.value().has_value());
    const CursorPicture& picture = *cursor.value();
    ASSERT_FALSE(picture.image.isEmpty());
    EXPECT_GE(picture.hotspotX, 0);
    EXPECT_LT(picture.hotspotX, picture.image.width());
    EXPECT_GE(picture.hotspotY, 0);
    EXPECT_LT(picture.hotspotY, picture.image.height());
    EXPECT_EQ(cursors.value()->pointerPosition(), (Point{321, 123}));
}

TEST_F(X11BackendTest, FullyTransparentCursorCountsAsNoCursor) {
    TestDisplay display;
    xcb_connection_t* c = display.get();
    // A window whose cursor is an empty 1×1 bitmap, with the pointer over it.
    xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, display.root(), 0, 0, 400, 400, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_pixmap_t empty = xcb_generate_id(c);
    xcb_create_pixmap(c, 1, empty, display.root(), 1, 1);
    xcb_gcontext_t gc = xcb_generate_id(c);
    uint32_t zero = 0;
    xcb_create_gc(c, gc, empty, XCB_GC_FOREGROUND, &zero);
    xcb_rectangle_t all{0, 0, 1, 1};
    xcb_poly_fill_rectangle(c, empty, gc, 1, &all);
    xcb_cursor_t invisible = xcb_generate_id(c);
    xcb_create_cursor(c, invisible, empty, empty, 0, 0, 0, 0, 0, 0, 0, 0);
    xcb_change_window_attributes(c, window, XCB_CW_CURSOR, &invisible);
    uint32_t overrideRedirect = 1;
    xcb_change_window_attributes(c, window, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    xcb_map_window(c, window);
    display.movePointer(200, 200);

    auto cursors = X11CursorSource::open();
    ASSERT_TRUE(cursors.ok());
    EXPECT_TRUE(waitFor([&] {
        auto cursor = cursors.value()->currentCursor();
        return cursor.ok() && !cursor.value().has_value();
    }));
}

TEST(ServerTimeConversion, SignedDifferenceSurvivesTheWrap) {
    struct Case {
        uint32_t stamp, reference;
        double expected;
    } cases[] = {{1500, 1000, 100.5},
                 {500, 1000, 99.5},
                 {10, 0xFFFFFFF6u, 100.02},
                 {0xFFFFFFF6u, 10, 99.98}};
    for (const Case& c : cases)
        EXPECT_NEAR(serverMillisToHost(c.stamp, c.reference, 100.0), c.expected, 1e-9)
            << c.stamp << " vs " << c.reference;
}

class X11WithoutWindowManagerTest : public X11BackendTest {
protected:
    XServer::Options serverOptions() const override { return {.windowManager = false}; }
};

TEST_F(X11WithoutWindowManagerTest, FallsBackToTheRootsMappedChildren) {
    TestWindow window("Ohne Verwalter", "Farbtest", kGreen, kRed, 40, 50, 320, 240);
    auto list = windowList()->list();
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list.value().size(), 1u);
    EXPECT_EQ(list.value()[0].windowID, window.id());
    EXPECT_EQ(list.value()[0].title, "Ohne Verwalter");
    EXPECT_EQ(list.value()[0].frame, (Rect{40, 50, 320, 240}));
}

} // namespace
} // namespace spulwerk::test
