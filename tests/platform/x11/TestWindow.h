// Test helpers around the private X server: the colour window client, XTest input and a
// frame collector for captures.
#pragma once

#include "base/BgraImage.h"
#include "platform/ScreenCapture.h"
#include "support/XServerFixture.h"

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace spulwerk::test {

// The test client as a child process: a window of colour `rgb` (0xRRGGBB) that switches to
// `clickedRgb` when clicked.
class TestWindow {
public:
    TestWindow(const std::string& title, const std::string& windowClass, uint32_t rgb,
               uint32_t clickedRgb, int x, int y, int width, int height);
    uint32_t id() const { return id_; }
    pid_t pid() const { return process_.pid(); }
    void close() { process_.terminate(); }

private:
    ChildProcess process_;
    uint32_t id_ = 0;
};

// The tests' own connection: synthetic input and window moves.
class TestDisplay {
public:
    TestDisplay();
    ~TestDisplay();
    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }
    void movePointer(int x, int y);
    void button(int button, bool press);
    void click(int x, int y, int button = 1);
    void moveWindow(uint32_t window, int x, int y);
    void raiseWindow(uint32_t window);
    void sync();

private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
};

// Polls `condition` every 10 ms until it holds or `seconds` pass.
bool waitFor(const std::function<bool()>& condition, double seconds = 5);

// Keeps what a capture delivers: every status, and a copy of every picture.
class FrameCollector {
public:
    struct Frame {
        FrameStatus status;
        double hostTime;
        BgraImage image; // empty for idle frames
    };
    void add(const CaptureFrame& frame);
    void fail(const Error& error);
    size_t count();
    // Waits until a frame after `from` satisfies `test`; returns its index or -1.
    int waitForFrame(size_t from, const std::function<bool(const Frame&)>& test,
                     double seconds = 5);
    std::vector<FrameStatus> statuses();
    std::vector<std::string> errors();
    uint32_t pixel(size_t index, int x, int y);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
    std::vector<std::string> errors_;
};

inline uint32_t opaque(uint32_t rgb) {
    return 0xFF000000u | rgb;
}

} // namespace spulwerk::test
