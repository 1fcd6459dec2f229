// The tests' side of the private X server: the test client as a child process showing a known
// picture, XTest input and window moves on the test's own connection, and polling.
#pragma once

#include "support/XServerFixture.h"

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

namespace spulwerk::test {

// What the client window shows: four quadrant colours (0xRRGGBB; top-left, top-right,
// bottom-left, bottom-right), or one colour for the whole window.
struct WindowPicture {
    WindowPicture(uint32_t rgb) : quadrants{rgb, rgb, rgb, rgb} {}
    WindowPicture(std::array<uint32_t, 4> colours) : quadrants(colours) {}
    std::array<uint32_t, 4> quadrants;
};

// The client window (WM_CLASS "spulwerk-test" / windowClass), showing `picture` and switching
// to `clicked`, and back, with each click.
class TestWindow {
public:
    // Throws std::runtime_error when the window does not show within a few seconds.
    // slowRepaint: the window has no background the server could paint and repaints what is
    // exposed itself, a tenth of a second late (as toolkit programs do).
    TestWindow(const std::string& title, const std::string& windowClass,
               const WindowPicture& picture, const WindowPicture& clicked, int x, int y, int width,
               int height, bool slowRepaint = false);
    uint32_t id() const { return id_; }
    pid_t pid() const { return process_.pid(); }
    void close() { process_.terminate(); }

private:
    ChildProcess process_;
    uint32_t id_ = 0;
};

// The tests' own connection: synthetic input and window moves. Each call waits until the
// server has handled it.
class TestDisplay {
public:
    TestDisplay();
    ~TestDisplay();
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }
    void movePointer(int x, int y);
    // Puts the pointer at (x, y) as xdotool and remote desktops do: a warp, no device input.
    void warpPointer(int x, int y);
    void button(int button, bool press);
    // Press and release at (x, y); returns the host-clock time just before the press was sent.
    double click(int x, int y, int button = 1);
    // The host-clock time at which the server had handled the last click's press.
    double lastPressHandled() const { return lastPressHandled_; }
    // Moves a top-level window (the window manager moves its frame with it).
    void moveWindow(uint32_t window, int x, int y);
    void raiseWindow(uint32_t window);
    void sync();

private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
    double lastPressHandled_ = 0;
};

// Polls `condition` every 10 ms until it holds or `seconds` pass.
bool waitFor(const std::function<bool()>& condition, double seconds = 5);

} // namespace spulwerk::test
