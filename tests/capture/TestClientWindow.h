// The recorder tests' window and input: the quadrant test client as a child process, and
// XTest pointer input and window moves on the test's own X connection.
#pragma once

#include "TestClientColours.h"
#include "support/XServerFixture.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace spulwerk::test {

class TestClientWindow {
public:
    // Throws std::runtime_error when the window does not show within a few seconds.
    TestClientWindow(const std::string& title, int x, int y, int width, int height);
    uint32_t id() const { return id_; }
    pid_t pid() const { return process_.pid(); }

private:
    ChildProcess process_;
    uint32_t id_ = 0;
};

class TestInput {
public:
    TestInput();
    ~TestInput();
    TestInput(const TestInput&) = delete;
    TestInput& operator=(const TestInput&) = delete;

    void movePointer(int x, int y);
    // Press and release of the left button at (x, y); returns the host-clock time just
    // before the press was sent.
    double click(int x, int y);
    // The host-clock time at which the server had handled the last click's press.
    double lastPressHandled() const { return lastPressHandled_; }
    // Moves a top-level window (the window manager moves its frame with it).
    void moveWindow(uint32_t window, int x, int y);
    void sync();

private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
    double lastPressHandled_ = 0;
};

// 0xRRGGBB of a BGRA pixel, alpha ignored.
inline uint32_t rgbOf(uint32_t bgra) {
    return bgra & 0xFFFFFF;
}

// Each channel within `tolerance` (the movie's 4:2:0 video shifts colours slightly).
bool similarColour(uint32_t rgb, uint32_t expected, int tolerance = 40);

} // namespace spulwerk::test
