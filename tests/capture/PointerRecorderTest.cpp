// The pointer recorder: how recorded events and cursor polls become pointer.json and the cursor
// PNGs (fed through its handlers with a scripted cursor), and a recording of real XTest input
// on a private X server.
#include "capture/PointerRecorder.h"

#include "base/HostClock.h"
#include "base/TestFolder.h"
#include "platform/x11/X11CursorSource.h"
#include "platform/x11/X11PointerInput.h"
#include "recording/PointerTrack.h"
#include "support/TestWindow.h"
#include "support/XServerFixture.h"

#include <QCoreApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <mutex>

namespace spulwerk {
namespace {

using test::TestFolder;
using ::testing::ElementsAre;

// A cursor that shows what the test scripts: each poll takes the next entry (a picture
// number, or nothing for a hidden cursor); the last entry repeats.
class ScriptedCursor : public CursorSource {
public:
    explicit ScriptedCursor(std::deque<std::optional<int>> script,
                            std::optional<Point> position = Point{0, 0})
        : script_(std::move(script)), position_(position) {}

    Result<std::optional<CursorPicture>> currentCursor() override {
        std::lock_guard lock(mutex_);
        std::optional<int> shape = script_.front();
        if (script_.size() > 1)
            script_.pop_front();
        if (!shape)
            return std::optional<CursorPicture>();
        CursorPicture picture;
        picture.image.reset(16, 24);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 16; ++x)
                picture.image.view().pixels(y)[x] = 0xFF000000u | static_cast<uint32_t>(*shape);
        picture.hotspotX = 3;
        picture.hotspotY = 5;
        picture.serial = static_cast<uint32_t>(*shape);
        return std::optional<CursorPicture>(std::move(picture));
    }
    std::optional<Point> pointerPosition() override { return position_; }

private:
    std::mutex mutex_;
    std::deque<std::optional<int>> script_;
    std::optional<Point> position_;
};

PointerInputEvent event(double t, double x, double y, PointerInputEvent::Kind kind,
                        std::optional<PointerInputEvent::Button> button = std::nullopt) {
    PointerInputEvent e;
    e.hostTime = t;
    e.position = {x, y};
    e.kind = kind;
    e.button = button;
    return e;
}

// A display of 1000 × 800 points at (100, 50) on the desktop, recorded whole at scale 2.
Geometry displayGeometry() {
    return Geometry(Rect{100, 50, 1000, 800}, Rect{0, 0, 1000, 800}, 2.0, Size{2000, 1600});
}

using Kind = PointerInputEvent::Kind;
using Button = PointerInputEvent::Button;

TEST(CapturePointerRecorder, TrailingPressesAreCutMovesStayAndTimesAreSortedStably) {
    PointerRecorder recorder(nullptr, nullptr);
    const double t0 = 500.0;
    recorder.recordEvent(event(t0 - 0.2, 110, 60, Kind::move));
    recorder.recordEvent(event(t0 + 1.0, 200, 150, Kind::down, Button::left));
    recorder.recordEvent(event(t0 + 1.0, 201, 150, Kind::up, Button::left));    // same time: order
    recorder.recordEvent(event(t0 + 0.9, 150, 100, Kind::move));                // arrived late
    recorder.recordEvent(event(t0 + 1.5, 300, 250, Kind::down, Button::right)); // 0.5 s before end
    recorder.recordEvent(event(t0 + 1.9, 310, 250, Kind::move));
    recorder.recordEvent(event(t0 + 2.0, 320, 260, Kind::move));

    TestFolder folder;
    Result<int64_t> saved = recorder.save(folder, t0, displayGeometry(), std::nullopt);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    EXPECT_EQ(saved.value(), 6);
    PointerTrack track = PointerTrack::load(folder);
    ASSERT_EQ(track.events.size(), 6u);
    std::vector<double> times;
    for (const PointerSample& s : track.events)
        times.push_back(s.t);
    EXPECT_THAT(times,
                ElementsAre(::testing::DoubleNear(-0.2, 1e-9), ::testing::DoubleNear(0.9, 1e-9),
                            1.0, 1.0, ::testing::DoubleNear(1.9, 1e-9), 2.0));
    EXPECT_EQ(track.events[2].kind, PointerKind::down);
    EXPECT_EQ(track.events[3].kind, PointerKind::up);
    EXPECT_EQ(track.events[3].button, PointerButton::left);
    // (200, 150) on the desktop is (100, 100) points into the display: 200, 200 pixels.
    EXPECT_DOUBLE_EQ(track.events[2].px, 200);
    EXPECT_DOUBLE_EQ(track.events[2].py, 200);
    EXPECT_DOUBLE_EQ(track.events[2].nx, 0.1);
    EXPECT_DOUBLE_EQ(track.events[2].ny, 0.125);
    EXPECT_FALSE(track.windowFrames.has_value());
}

TEST(CapturePointerRecorder, ScrollsAloneCarryDeltas) {
    PointerRecorder recorder(nullptr, nullptr);
    PointerInputEvent scroll = event(1.0, 120, 70, Kind::scroll);
    scroll.dx = -1;
    scroll.dy = 2;
    recorder.recordEvent(scroll);
    recorder.recordEvent(event(1.1, 120, 70, Kind::drag, Button::other));
    recorder.recordEvent(event(3.0, 120, 70, Kind::move));
    TestFolder folder;
    ASSERT_TRUE(recorder.save(folder, 0, displayGeometry(), std::nullopt).ok());
    PointerTrack track = PointerTrack::load(folder);
    ASSERT_EQ(track.events.size(), 3u);
    EXPECT_EQ(track.events[0].kind, PointerKind::scroll);
    EXPECT_EQ(track.events[0].dx, -1);
    EXPECT_EQ(track.events[0].dy, 2);
    EXPECT_FALSE(track.events[0].button.has_value());
    EXPECT_EQ(track.events[1].button, PointerButton::other);
    EXPECT_FALSE(track.events[1].dx.has_value());
    EXPECT_FALSE(track.events[2].dy.has_value());
}

TEST(CapturePointerRecorder, WindowRecordingsPlaceEventsRelativeToTheFrameOfTheirTime) {
    PointerRecorder recorder(nullptr, nullptr);
    const double t0 = 10;
    recorder.recordEvent(event(t0 - 1, 150, 250, Kind::move)); // before all frames: the first
    recorder.recordEvent(event(t0 + 1, 50, 250, Kind::move));  // left of the window
    recorder.recordEvent(event(t0 + 3, 450, 350, Kind::move)); // after the move
    std::vector<WindowFrameTracker::Sample> frames = {{t0 - 0.5, Rect{100, 200, 640, 480}},
                                                      {t0 + 2, Rect{400, 300, 640, 480}}};
    Geometry geometry(Rect{100, 200, 640, 480}, Rect{0, 0, 640, 480}, 1.0, Size{640, 480});
    TestFolder folder;
    ASSERT_TRUE(recorder.save(folder, t0, geometry, frames).ok());
    PointerTrack track = PointerTrack::load(folder);
    ASSERT_EQ(track.events.size(), 3u);
    EXPECT_EQ((std::pair(track.events[0].px, track.events[0].py)), std::pair(50.0, 50.0));
    EXPECT_EQ((std::pair(track.events[1].px, track.events[1].py)), std::pair(-50.0, 50.0));
    EXPECT_EQ((std::pair(track.events[2].px, track.events[2].py)), std::pair(50.0, 50.0));
    EXPECT_LT(track.events[1].nx, 0);
    ASSERT_TRUE(track.windowFrames.has_value());
    EXPECT_THAT(*track.windowFrames, ElementsAre(WindowFrameSample{-0.5, 100, 200, 640, 480},
                                                 WindowFrameSample{2, 400, 300, 640, 480}));

    // A window track without samples still writes the (empty) list.
    TestFolder other;
    ASSERT_TRUE(recorder.save(other, t0, geometry, std::vector<WindowFrameTracker::Sample>{}).ok());
    EXPECT_EQ(PointerTrack::load(other).windowFrames, std::vector<WindowFrameSample>{});
}

TEST(CapturePointerRecorder, ShownHiddenShownGivesThreeChangesAndTwoImages) {
    auto cursor = std::make_shared<ScriptedCursor>(
        std::deque<std::optional<int>>{1, 1, std::nullopt, std::nullopt, 1});
    PointerRecorder recorder(nullptr, cursor);
    for (int i = 0; i < 5; ++i)
        recorder.sampleCursor();
    std::vector<std::string> ids;
    for (const auto& change : recorder.cursorChanges())
        ids.push_back(change.id);
    EXPECT_THAT(ids, ElementsAre("c0", "hidden", "c0"));
    EXPECT_EQ(recorder.missingCursorPolls(), 2);

    TestFolder folder;
    ASSERT_TRUE(recorder.save(folder, 0, displayGeometry(), std::nullopt).ok());
    PointerTrack track = PointerTrack::load(folder);
    ASSERT_EQ(track.cursorImages.size(), 2u);
    EXPECT_EQ(track.cursorImages[0],
              (CursorImage{"c0", "cursors/c0.png", 16, 24, 3, 5, 1.0, true}));
    EXPECT_EQ(track.cursorImages[1], (CursorImage{"hidden", "", 0, 0, 0, 0, 1.0, false}));
    std::ifstream png(folder.path() / "cursors" / "c0.png", std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

// The 16 × 24 pixel picture on displays of several scales: points are pixels / scale, and
// the PNG keeps every pixel. A scale that is no scale counts as 1.
TEST(CapturePointerRecorder, CursorSizeAndScaleFollowTheDisplaysScale) {
    const std::pair<double, CursorImage> cases[] = {
        {1.0, {"c0", "cursors/c0.png", 16, 24, 3, 5, 1.0, true}},
        {2.0, {"c0", "cursors/c0.png", 8, 12, 1.5, 2.5, 2.0, true}},
        {1.25, {"c0", "cursors/c0.png", 12.8, 19.2, 2.4, 4, 1.25, true}},
        {0.0, {"c0", "cursors/c0.png", 16, 24, 3, 5, 1.0, true}},
    };
    for (const auto& [scale, expected] : cases) {
        SCOPED_TRACE(scale);
        auto cursor = std::make_shared<ScriptedCursor>(std::deque<std::optional<int>>{1});
        PointerRecorder recorder(nullptr, cursor, scale);
        recorder.sampleCursor();
        TestFolder folder;
        ASSERT_TRUE(recorder.save(folder, 0, displayGeometry(), std::nullopt).ok());
        const PointerTrack track = PointerTrack::load(folder);
        ASSERT_EQ(track.cursorImages.size(), 1u);
        const CursorImage& image = track.cursorImages[0];
        EXPECT_EQ(image.id, expected.id);
        EXPECT_DOUBLE_EQ(image.width, expected.width);
        EXPECT_DOUBLE_EQ(image.height, expected.height);
        EXPECT_DOUBLE_EQ(image.hotspotX, expected.hotspotX);
        EXPECT_DOUBLE_EQ(image.hotspotY, expected.hotspotY);
        EXPECT_DOUBLE_EQ(image.scale, expected.scale);
        // The stored picture's width is width × scale, as the readers expect.
        EXPECT_DOUBLE_EQ(image.width * image.scale, 16);
    }
}

TEST(CapturePointerRecorder, TwelvePicturesAreListedInStringOrderWithHiddenLast) {
    std::deque<std::optional<int>> script;
    for (int i = 0; i < 12; ++i)
        script.push_back(i + 1);
    script.push_back(std::nullopt);
    auto cursor = std::make_shared<ScriptedCursor>(script);
    PointerRecorder recorder(nullptr, cursor);
    for (int i = 0; i < 13; ++i)
        recorder.sampleCursor();
    TestFolder folder;
    ASSERT_TRUE(recorder.save(folder, 0, displayGeometry(), std::nullopt).ok());
    std::vector<std::string> ids;
    for (const CursorImage& image : PointerTrack::load(folder).cursorImages)
        ids.push_back(image.id);
    EXPECT_THAT(ids, ElementsAre("c0", "c1", "c10", "c11", "c2", "c3", "c4", "c5", "c6", "c7", "c8",
                                 "c9", "hidden"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "cursors" / "c11.png"));
}

TEST(CapturePointerRecorder, OnlyHiddenPollsWriteNoCursorsFolder) {
    auto cursor = std::make_shared<ScriptedCursor>(std::deque<std::optional<int>>{std::nullopt});
    PointerRecorder recorder(nullptr, cursor);
    recorder.sampleCursor();
    recorder.sampleCursor();
    TestFolder folder;
    ASSERT_TRUE(recorder.save(folder, 0, displayGeometry(), std::nullopt).ok());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "cursors"));
    PointerTrack track = PointerTrack::load(folder);
    ASSERT_EQ(track.cursorImages.size(), 1u);
    EXPECT_EQ(track.cursorImages[0].id, "hidden");
    EXPECT_EQ(track.cursorChanges.size(), 1u);
}

TEST(CapturePointerRecorder, SaveIntoAnUnwritableFolderFailsWithTheSystemsMessage) {
    auto cursor = std::make_shared<ScriptedCursor>(std::deque<std::optional<int>>{1});
    PointerRecorder recorder(nullptr, cursor);
    recorder.sampleCursor();
    TestFolder folder;
    folder.write("cursors", "a file where the folder belongs");
    Result<int64_t> saved = recorder.save(folder, 0, displayGeometry(), std::nullopt);
    ASSERT_FALSE(saved.ok());
    EXPECT_FALSE(saved.error().message.empty());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "pointer.json"));
}

// Real input on a private X server: the recorder's own start, poll and stop.
class PointerRecorderX11Test : public test::XServerFixture {
protected:
    test::XServer::Options serverOptions() const override { return {640, 480, false}; }
    void SetUp() override {
        XServerFixture::SetUp();
        static int argc = 1;
        static char name[] = "capture_pointer_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override {
        app_.reset();
        XServerFixture::TearDown();
    }
    void runEventLoop(double seconds) {
        const double end = hostClockSeconds() + seconds;
        while (hostClockSeconds() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

private:
    std::unique_ptr<QCoreApplication> app_;
};

TEST_F(PointerRecorderX11Test, ClicksLandAtTheirPixelsAndTimesWithTheStartingPosition) {
    test::TestDisplay display;
    display.movePointer(40, 30);
    display.sync();
    auto cursor = x11::X11CursorSource::open();
    ASSERT_TRUE(cursor.ok()) << cursor.error().message;
    PointerRecorder recorder(std::make_unique<x11::X11PointerInput>(),
                             std::shared_ptr<CursorSource>(std::move(cursor).value()));
    const double beforeStart = hostClockSeconds();
    recorder.start();
    const double afterStart = hostClockSeconds();
    runEventLoop(0.2);

    const double beforeClick = hostClockSeconds();
    display.click(200, 150);
    display.sync();
    const double afterClick = hostClockSeconds();
    runEventLoop(0.2);
    display.movePointer(300, 200);
    display.sync();
    runEventLoop(1.3); // the click lies more than a second before the last event
    display.movePointer(310, 210);
    display.sync();
    test::waitFor([&] { return recorder.eventCount() >= 5; });
    runEventLoop(0.1);
    recorder.stop();
    const int64_t counted = recorder.eventCount();
    runEventLoop(0.1);
    display.click(100, 100);
    display.sync();
    runEventLoop(0.1);
    EXPECT_EQ(recorder.eventCount(), counted) << "events after stop";

    // A region recording of the display: (150, 100) points from the top-left corner at 1:1.
    Geometry geometry(Rect{0, 0, 640, 480}, Rect{50, 50, 400, 300}, 1.0, Size{400, 300});
    const double t0 = beforeStart;
    TestFolder folder;
    Result<int64_t> saved = recorder.save(folder, t0, geometry, std::nullopt);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    PointerTrack track = PointerTrack::load(folder);

    ASSERT_FALSE(track.events.empty());
    const PointerSample& first = track.events.front();
    EXPECT_EQ(first.kind, PointerKind::move);
    EXPECT_GE(first.t, 0);
    EXPECT_LE(first.t, afterStart - beforeStart) << "the starting position is taken by start()";
    EXPECT_DOUBLE_EQ(first.px, -10);
    EXPECT_DOUBLE_EQ(first.py, -20);

    std::vector<PointerSample> presses;
    for (const PointerSample& s : track.events)
        if (s.kind == PointerKind::down || s.kind == PointerKind::up)
            presses.push_back(s);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].kind, PointerKind::down);
    EXPECT_EQ(presses[1].kind, PointerKind::up);
    for (const PointerSample& press : presses) {
        EXPECT_EQ(press.button, PointerButton::left);
        EXPECT_DOUBLE_EQ(press.px, 150);
        EXPECT_DOUBLE_EQ(press.py, 100);
        EXPECT_DOUBLE_EQ(press.nx, 0.375);
        EXPECT_GE(press.t, beforeClick - t0 - 0.005);
        EXPECT_LE(press.t, afterClick - t0 + 0.005);
    }

    // The server's default cursor was seen and stored as a picture.
    ASSERT_FALSE(track.cursorChanges.empty());
    EXPECT_EQ(track.cursorChanges.front().id, "c0");
    ASSERT_FALSE(track.cursorImages.empty());
    EXPECT_EQ(track.cursorImages.front().file, "cursors/c0.png");
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "cursors" / "c0.png"));
}

} // namespace
} // namespace spulwerk
