// The overlays as the user meets them, on a private 1512 × 982 Xvfb with openbox: the region
// picker driven by real pointer and key events, the countdown's clock and its click-through,
// the panels' sizes, places, clicks and desktop hints, and that none of them takes the focus.
#include "app/OverlayAdapter.h"
#include "app/overlays/CountdownWindow.h"
#include "app/overlays/PickerView.h"
#include "app/overlays/RecordingPanel.h"
#include "app/overlays/RegionArmPanel.h"
#include "app/overlays/RegionPicker.h"
#include "app/overlays/RoundPicture.h"
#include "app/overlays/StatusTray.h"
#include "base/Log.h"
#include "support/TestWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>

#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace spulwerk {
namespace {

using test::TestDisplay;
using test::TestWindow;

constexpr uint8_t escapeKey = 9, letterAKey = 38; // Xvfb's default keymap

class OverlayWindowTest : public test::XServerFixture {
protected:
    test::XServer::Options serverOptions() const override { return {1512, 982, true}; }

    void SetUp() override {
        XServerFixture::SetUp();
        stateDir_ =
            std::filesystem::temp_directory_path() / ("overlays-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(stateDir_);
        setenv("XDG_STATE_HOME", stateDir_.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        app_ = std::make_unique<QApplication>(argc_, argv_);
        display_ = std::make_unique<TestDisplay>();
    }
    void TearDown() override {
        display_.reset();
        app_.reset();
        XServerFixture::TearDown();
        std::filesystem::remove_all(stateDir_);
    }

    // Runs Qt's event loop until `condition` holds or `seconds` pass.
    static bool pumpUntil(const std::function<bool()>& condition, double seconds = 5) {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > seconds * 1000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    static void pump(double seconds) {
        pumpUntil([] { return false; }, seconds);
    }

    static PickerView* pickerView() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* view = qobject_cast<PickerView*>(widget); view && view->isVisible())
                return view;
        return nullptr;
    }

    // The window that has the X input focus now (the client, not its frame).
    xcb_window_t inputFocus() const {
        auto* reply = xcb_get_input_focus_reply(display_->get(),
                                                xcb_get_input_focus(display_->get()), nullptr);
        xcb_window_t focus = reply ? reply->focus : XCB_NONE;
        free(reply);
        return focus;
    }

    void key(uint8_t keycode) {
        for (uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)})
            xcb_test_fake_input(display_->get(), type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                                0);
        display_->sync();
    }

    // A drag with the real pointer, the events given time to arrive between the steps.
    void drag(QPoint from, QPoint to) {
        display_->movePointer(from.x(), from.y());
        pump(0.05);
        display_->button(1, true);
        pump(0.05);
        display_->movePointer((from.x() + to.x()) / 2, (from.y() + to.y()) / 2);
        pump(0.05);
        display_->movePointer(to.x(), to.y());
        pump(0.05);
        display_->button(1, false);
    }

    uint32_t rootPixel(int x, int y) const {
        auto* image =
            xcb_get_image_reply(display_->get(),
                                xcb_get_image(display_->get(), XCB_IMAGE_FORMAT_Z_PIXMAP,
                                              display_->root(), int16_t(x), int16_t(y), 1, 1, ~0u),
                                nullptr);
        uint32_t pixel = 0;
        if (image && xcb_get_image_data_length(image) >= 4)
            std::memcpy(&pixel, xcb_get_image_data(image), 4);
        free(image);
        return pixel & 0xFFFFFF;
    }

    std::optional<uint32_t> cardinal(xcb_window_t window, const char* name) const {
        xcb_connection_t* c = display_->get();
        auto* atomReply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        xcb_atom_t atom = atomReply ? atomReply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(atomReply);
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::optional<uint32_t> value;
        if (reply && xcb_get_property_value_length(reply) == 4)
            value = *static_cast<uint32_t*>(xcb_get_property_value(reply));
        free(reply);
        return value;
    }

    std::string logText() const {
        Log::flush();
        std::ifstream file(Log::url());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // The picker's completions, each with whether the overlay was hidden when it ran.
    struct Picked {
        std::vector<std::optional<QRect>> results;
        bool hiddenEachTime = true;
    };
    void pick(Picked& picked) {
        RegionPicker::pick(QGuiApplication::primaryScreen(), [&picked](std::optional<QRect> r) {
            picked.hiddenEachTime = picked.hiddenEachTime && pickerView() == nullptr;
            picked.results.push_back(r);
        });
        // Exposed and holding the keyboard grab once it paints: give it that long.
        ASSERT_TRUE(pumpUntil([] { return pickerView() && pickerView()->isVisible(); }));
        pump(0.2);
    }

    int argc_ = 1;
    char name_[16] = "overlays-test";
    char* argv_[1] = {name_};
    std::filesystem::path stateDir_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<TestDisplay> display_;
};

TEST_F(OverlayWindowTest, PickerGivesTheExampleRectangleForFractionalPositions) {
    Picked picked;
    pick(picked);
    PickerView* view = pickerView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->geometry(), QRect(0, 0, 1512, 982));
    // X pointer events carry whole pixels; the example's fractions come as Qt events.
    auto send = [view](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    };
    send(QEvent::MouseButtonPress, {100.4, 781.4}, Qt::LeftButton);
    send(QEvent::MouseMove, {500.2, 381.5}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {500.2, 381.5}, Qt::NoButton);
    ASSERT_EQ(picked.results.size(), 1u);
    EXPECT_EQ(picked.results[0], QRect(100, 382, 400, 400));
    EXPECT_TRUE(picked.hiddenEachTime);
    EXPECT_FALSE(RegionPicker::isActive());
    EXPECT_NE(logText().find("[Region] Overlay angezeigt: sichtbar=true, Schirm=1512\u00d7982"),
              std::string::npos);
}

TEST_F(OverlayWindowTest, PickerTakesARealDragAboveTheWindowsAndLeavesTheFocusAlone) {
    TestWindow client("Nutzerprogramm", "client", 0x3366cc, 0xcc6633, 0, 0, 1512, 982);
    ASSERT_TRUE(pumpUntil([&] { return inputFocus() == client.id(); }));
    Picked picked;
    pick(picked);
    // The dimmed screen covers the client: its blue shows darker.
    EXPECT_NE(rootPixel(20, 20), 0x3366ccu);
    EXPECT_EQ(inputFocus(), client.id());
    drag({700, 600}, {300, 250}); // from the lower right to the upper left
    ASSERT_TRUE(pumpUntil([&] { return !picked.results.empty(); }));
    EXPECT_EQ(picked.results[0], QRect(300, 250, 400, 350));
    EXPECT_TRUE(picked.hiddenEachTime);
    EXPECT_EQ(inputFocus(), client.id());
    // The overlay is gone from the screen, not only from Qt's idea of it.
    EXPECT_TRUE(pumpUntil([&] { return rootPixel(20, 20) == 0x3366cc; }));
}

// Without a compositing manager the picker dims a still of the screen: taken before the
// window beneath the just closed arming panel has repainted, it would show the panel.
TEST_F(OverlayWindowTest, ThePickersStillShowsTheScreenWithoutTheArmingPanel) {
    TestWindow beneath("Unterlage", "beneath", 0x3366CC, 0x3366CC, 0, 0, 1512, 982, true);
    OverlayAdapter overlays;
    DisplayInfo display;
    display.bounds = {0, 0, 1512, 982};
    overlays.showRegionArmPanel(display);
    ASSERT_TRUE(pumpUntil([&] { return overlays.armPanel().isShown(); }));
    pump(0.5);
    const QPoint panelCentre = overlays.armPanel().window()->geometry().center();
    ASSERT_NE(rootPixel(panelCentre.x(), panelCentre.y()), 0x3366CCu) << "the panel is shown";
    std::vector<std::optional<Rect>> results;
    overlays.closeRegionArmPanel();
    overlays.pickRegion(display, [&](std::optional<Rect> r) { results.push_back(r); });
    ASSERT_TRUE(pumpUntil([] { return pickerView() != nullptr; }));
    const QImage still = pickerView()->grab().toImage();
    EXPECT_EQ(still.pixel(panelCentre), still.pixel(100, 100))
        << "at the panel's place " << std::hex << still.pixel(panelCentre)
        << ", elsewhere on the same window " << still.pixel(100, 100);
    pump(0.2);
    key(escapeKey);
    ASSERT_TRUE(pumpUntil([&] { return !results.empty(); }));
    EXPECT_FALSE(results[0]);
}

TEST_F(OverlayWindowTest, EscapeAndSmallDragsEndThePickerWithoutAResult) {
    TestWindow client("Nutzerprogramm", "client", 0x3366cc, 0xcc6633, 0, 0, 600, 400);
    ASSERT_TRUE(pumpUntil([&] { return inputFocus() == client.id(); }));
    Picked picked;

    pick(picked); // Escape before a drag; another key does nothing
    key(letterAKey);
    pump(0.2);
    EXPECT_TRUE(picked.results.empty());
    key(escapeKey);
    ASSERT_TRUE(pumpUntil([&] { return picked.results.size() == 1; }));

    pick(picked); // Escape during a drag
    display_->movePointer(100, 100);
    display_->button(1, true);
    display_->movePointer(400, 400);
    pump(0.1);
    key(escapeKey);
    ASSERT_TRUE(pumpUntil([&] { return picked.results.size() == 2; }));
    display_->button(1, false);

    for (QPoint to : {QPoint(159, 400), QPoint(400, 159), QPoint(100, 100)}) {
        size_t before = picked.results.size();
        pick(picked);
        drag({100, 100}, to);
        ASSERT_TRUE(pumpUntil([&] { return picked.results.size() == before + 1; }))
            << to.x() << "," << to.y();
    }
    for (const auto& result : picked.results)
        EXPECT_FALSE(result);
    EXPECT_TRUE(picked.hiddenEachTime);
    EXPECT_EQ(inputFocus(), client.id());
}

TEST_F(OverlayWindowTest, CountdownFinishesOnceAfterThreeTicksAndLetsClicksThrough) {
    // The client lies under the whole countdown; a click on the countdown's centre must
    // switch its picture.
    TestWindow client("Nutzerprogramm", "client", 0x3366cc, 0xcc6633, 356, 191, 800, 600);
    pump(0.2);
    CountdownWindow countdown;
    int completions = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 finishedAfter = 0;
    countdown.run(nullptr, 3, [&] {
        ++completions;
        finishedAfter = clock.elapsed();
    });
    ASSERT_TRUE(pumpUntil([&] { return countdown.isShown(); }));
    QWidget* window = countdown.window();
    EXPECT_EQ(window->size(), QSize(220, 220));
    EXPECT_TRUE(pumpUntil([&] { return window->geometry() == QRect(646, 381, 220, 220); }));
    QPoint centre = window->geometry().center();
    pump(0.3);
    display_->click(centre.x(), centre.y());
    EXPECT_TRUE(pumpUntil([&] { return rootPixel(400, 300) == 0xcc6633; }));

    ASSERT_TRUE(pumpUntil([&] { return completions > 0; }, 10));
    EXPECT_GE(finishedAfter, 2900);
    EXPECT_FALSE(countdown.isShown());
    EXPECT_EQ(countdown.window(), nullptr);
    pump(1.3); // a timer left behind would fire again by now
    EXPECT_EQ(completions, 1);
}

TEST_F(OverlayWindowTest, PanelsHaveTheirSizesAndPlacesStayOnEveryDesktopAndTakeNoFocus) {
    TestWindow client("Nutzerprogramm", "client", 0x3366cc, 0xcc6633, 0, 0, 600, 400);
    ASSERT_TRUE(pumpUntil([&] { return inputFocus() == client.id(); }));
    RegionArmPanel arm;
    RecordingPanel plain, webcam;
    arm.show(nullptr);
    plain.show(nullptr, false);
    webcam.show(QGuiApplication::primaryScreen(), true);
    struct Case {
        QWidget* window;
        QRect geometry;
    } cases[] = {
        {arm.window(), {756 - 215, 982 - 24 - 56, 430, 56}},
        {plain.window(), {1512 - 24 - 190, 982 - 24 - 44, 190, 44}},
        {webcam.window(), {1512 - 24 - 254, 982 - 24 - 60, 254, 60}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(pumpUntil([&] { return c.window->isVisible(); }));
        EXPECT_TRUE(pumpUntil([&] { return c.window->geometry() == c.geometry; }))
            << c.geometry.width();
        EXPECT_TRUE(pumpUntil([&] {
            return cardinal(xcb_window_t(c.window->winId()), "_NET_WM_DESKTOP") == 0xFFFFFFFFu;
        })) << c.geometry.width();
    }
    pump(0.3);
    EXPECT_EQ(inputFocus(), client.id());
    EXPECT_NE(logText().find("[Region] Bereit-Feld angezeigt"), std::string::npos);

    // Real clicks reach the buttons, and still the client keeps the focus.
    int proceeded = 0, cancelled = 0, stopped = 0, webcamStopped = 0;
    QObject::connect(&arm, &RegionArmPanel::proceedClicked, [&] { ++proceeded; });
    QObject::connect(&arm, &RegionArmPanel::cancelClicked, [&] { ++cancelled; });
    QObject::connect(&plain, &RecordingPanel::stopClicked, [&] { ++stopped; });
    QObject::connect(&webcam, &RecordingPanel::stopClicked, [&] { ++webcamStopped; });
    QPoint armAt = arm.window()->geometry().topLeft();
    display_->click(armAt.x() + 277, armAt.y() + 28);
    ASSERT_TRUE(pumpUntil([&] { return proceeded == 1; }));
    display_->click(armAt.x() + 385, armAt.y() + 28);
    ASSERT_TRUE(pumpUntil([&] { return cancelled == 1; }));
    // The webcam panel lies over the other one; once it is gone the other's button shows.
    QPoint stopAt = webcam.window()->geometry().topLeft() + QPoint(206, 30);
    display_->click(stopAt.x(), stopAt.y());
    ASSERT_TRUE(pumpUntil([&] { return webcamStopped == 1; }));
    webcam.close();
    pump(0.2);
    stopAt = plain.window()->geometry().topLeft() + QPoint(142, 22);
    display_->click(stopAt.x(), stopAt.y());
    ASSERT_TRUE(pumpUntil([&] { return stopped == 1; }));
    pump(0.2);
    EXPECT_EQ(proceeded + cancelled + stopped + webcamStopped, 4);
    EXPECT_EQ(inputFocus(), client.id());

    plain.setText(QStringLiteral("1:05"));
    arm.close();
    plain.close();
    EXPECT_FALSE(arm.isShown());
    EXPECT_FALSE(plain.isShown());
    plain.show(nullptr, false); // the text survives for a panel shown later
    bool shown = false;
    for (QLabel* label : plain.window()->findChildren<QLabel*>())
        shown = shown || label->text() == QStringLiteral("1:05");
    EXPECT_TRUE(shown);
}

TEST_F(OverlayWindowTest, TheWebcamCircleIsMirroredFilledAndRound) {
    // A wide picture: red left, blue right, with green bands at the far left and right that
    // filling the circle cuts away.
    QImage camera(640, 360, QImage::Format_RGB32);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 640; ++x)
            camera.setPixel(x, y,
                            x < 100 || x >= 540 ? qRgb(0, 255, 0)
                            : x < 320           ? qRgb(255, 0, 0)
                                                : qRgb(0, 0, 255));
    QWidget host;
    RoundPicture circle(&host);
    circle.setGeometry(0, 0, 44, 44);
    circle.setFrame(camera);
    QImage shown = circle.grab().toImage().convertToFormat(QImage::Format_RGB32);
    auto rgb = [&](int x, int y) {
        return shown.pixel(x, y) & 0xFFFFFF;
    };
    EXPECT_EQ(rgb(8, 22), 0x0000FFu); // mirrored: blue on the left
    EXPECT_EQ(rgb(36, 22), 0xFF0000u);
    for (int x : {2, 41}) // the green bands are cut away
        EXPECT_NE(rgb(x, 22), 0x00FF00u) << x;
    for (QPoint corner : {QPoint(1, 1), QPoint(42, 42)}) // round: the picture stays inside
        for (uint32_t colour : {0xFF0000u, 0x0000FFu})
            EXPECT_NE(rgb(corner.x(), corner.y()), colour) << corner.x();
}

// The stop keys in the tooltip, which Qt shows over the panel although it never becomes the
// active window.
TEST_F(OverlayWindowTest, ThePanelsTooltipNamesTheStopKeysWhileAnotherWindowHasTheFocus) {
    TestWindow client("Nutzerprogramm", "client", 0x3366cc, 0xcc6633, 0, 0, 600, 400);
    ASSERT_TRUE(pumpUntil([&] { return inputFocus() == client.id(); }));
    RecordingPanel panel;
    panel.setStopKeys(QStringLiteral("Strg+Umschalt+Alt+S")); // kept for the panel shown later
    panel.show(nullptr, false);
    ASSERT_TRUE(pumpUntil([&] { return panel.window()->isVisible(); }));
    pump(0.3); // placed by the window manager
    auto* stop = panel.window()->findChild<QPushButton*>();
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->toolTip(), QStringLiteral("Aufnahme stoppen (Strg+Umschalt+Alt+S)"));
    QPoint over = stop->mapToGlobal(stop->rect().center());
    display_->movePointer(over.x() - 5, over.y());
    display_->movePointer(over.x(), over.y());
    EXPECT_TRUE(pumpUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Aufnahme stoppen (Strg+Umschalt+Alt+S)"));
    EXPECT_EQ(inputFocus(), client.id());

    panel.setStopKeys({});
    EXPECT_EQ(stop->toolTip(), QStringLiteral("Aufnahme stoppen"));
    EXPECT_EQ(panel.window()->toolTip(), QStringLiteral("Aufnahme stoppen"));
    panel.close();
}

TEST_F(OverlayWindowTest, WithoutATrayTheItemIsNotAvailableAndStaysHarmless) {
    // A bare openbox has no tray: the panel is then the only stop control.
    EXPECT_FALSE(StatusTray::isAvailable());
    StatusTray tray;
    tray.install();
    tray.setTitle(QStringLiteral("\u23fa 1:05"));
    EXPECT_EQ(tray.toolTip(), QStringLiteral("\u23fa 1:05\nAufnahme stoppen"));
    tray.setStopKeys(QStringLiteral("Strg+Umschalt+Alt+S"));
    EXPECT_EQ(tray.toolTip(),
              QStringLiteral("\u23fa 1:05\nAufnahme stoppen (Strg+Umschalt+Alt+S)"));
    tray.remove();
    EXPECT_FALSE(tray.isInstalled());
}

} // namespace
} // namespace spulwerk
