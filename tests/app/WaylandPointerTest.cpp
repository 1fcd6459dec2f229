// The tests' virtual pointer as a Qt program on the headless Wayland desktop sees it: clicks and
// a drag arrive at the points they were given, with the left button.
#include "support/WaylandPointer.h"
#include "support/WaylandDesktopFixture.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QRasterWindow>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace spulwerk::test {
namespace {

struct Seen {
    QEvent::Type type;
    QPoint at;
    Qt::MouseButton button;
};

// A full-screen window that notes every press, move with a button held, and release.
class ClickLog : public QRasterWindow {
public:
    std::vector<Seen> seen;

protected:
    void mousePressEvent(QMouseEvent* event) override { note(event); }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (event->buttons() != Qt::NoButton)
            note(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override { note(event); }

private:
    void note(QMouseEvent* event) {
        seen.push_back({event->type(), event->position().toPoint(), event->button()});
    }
};

class WaylandPointerTest : public WaylandDesktopFixture {
protected:
    bool processUntil(const std::function<bool()>& done, int milliseconds = 5000) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
};

TEST_F(WaylandPointerTest, AQtWindowGetsClicksAndADragWhereTheyWereGiven) {
    // The pointer exists before the program starts, as a user's mouse does.
    WaylandPointer pointer(desktop());
    qputenv("QT_QPA_PLATFORM", "wayland");
    int argc = 1;
    char name[] = "wayland-pointer-test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), "wayland");
    ClickLog window;
    window.showFullScreen();
    ASSERT_TRUE(processUntil([&] {
        return window.isExposed() && window.size() == QSize(desktop().width(), desktop().height());
    })) << "the window did not fill the output";

    pointer.click(300, 200);
    ASSERT_TRUE(processUntil([&] { return window.seen.size() >= 2; }));
    ASSERT_EQ(window.seen.size(), 2u);
    EXPECT_EQ(window.seen[0].type, QEvent::MouseButtonPress);
    EXPECT_EQ(window.seen[0].button, Qt::LeftButton);
    EXPECT_EQ(window.seen[0].at, QPoint(300, 200));
    EXPECT_EQ(window.seen[1].type, QEvent::MouseButtonRelease);
    EXPECT_EQ(window.seen[1].at, QPoint(300, 200));

    window.seen.clear();
    pointer.drag(100, 100, 500, 400, 4);
    ASSERT_TRUE(processUntil([&] {
        return !window.seen.empty() && window.seen.back().type == QEvent::MouseButtonRelease;
    }));
    ASSERT_GE(window.seen.size(), 3u);
    EXPECT_EQ(window.seen.front().type, QEvent::MouseButtonPress);
    EXPECT_EQ(window.seen.front().at, QPoint(100, 100));
    std::vector<QPoint> moves;
    for (const Seen& seen : window.seen)
        if (seen.type == QEvent::MouseMove)
            moves.push_back(seen.at);
    EXPECT_EQ(moves, (std::vector<QPoint>{{200, 175}, {300, 250}, {400, 325}, {500, 400}}));
    EXPECT_EQ(window.seen.back().at, QPoint(500, 400));
}

} // namespace
} // namespace spulwerk::test
