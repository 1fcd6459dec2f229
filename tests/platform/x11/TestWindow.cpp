// Test helpers for the X11 backend tests.
#include "TestWindow.h"

#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace spulwerk::test {

TestWindow::TestWindow(const std::string& title, const std::string& windowClass, uint32_t rgb,
                       uint32_t clickedRgb, int x, int y, int width, int height)
    : process_(
          [&] {
              char colour[16], clicked[16];
              snprintf(colour, sizeof colour, "%06x", rgb);
              snprintf(clicked, sizeof clicked, "%06x", clickedRgb);
              return std::vector<std::string>{SPULWERK_X11_TEST_CLIENT,
                                              title,
                                              windowClass,
                                              colour,
                                              clicked,
                                              std::to_string(x),
                                              std::to_string(y),
                                              std::to_string(width),
                                              std::to_string(height)};
          }(),
          true) {
    std::string line = process_.readLine(10);
    if (line.empty())
        throw std::runtime_error("test client did not show its window");
    id_ = uint32_t(std::stoul(line));
}

TestDisplay::TestDisplay() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_))
        throw std::runtime_error("no X connection");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

TestDisplay::~TestDisplay() {
    xcb_disconnect(connection_);
}

void TestDisplay::sync() {
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void TestDisplay::movePointer(int x, int y) {
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, int16_t(x),
                        int16_t(y), 0);
    sync();
}

void TestDisplay::button(int button, bool press) {
    xcb_test_fake_input(connection_, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, uint8_t(button),
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void TestDisplay::click(int x, int y, int button) {
    movePointer(x, y);
    this->button(button, true);
    this->button(button, false);
}

void TestDisplay::moveWindow(uint32_t window, int x, int y) {
    uint32_t values[] = {uint32_t(x), uint32_t(y)};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    sync();
}

void TestDisplay::raiseWindow(uint32_t window) {
    uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    sync();
}

bool waitFor(const std::function<bool()>& condition, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void FrameCollector::add(const CaptureFrame& frame) {
    Frame copy{frame.status, frame.hostTime, {}};
    if (!frame.image.isEmpty()) {
        copy.image.reset(frame.image.width, frame.image.height);
        for (int row = 0; row < frame.image.height; ++row)
            std::memcpy(copy.image.view().row(row), frame.image.row(row),
                        size_t(frame.image.width) * 4);
    }
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(copy));
    changed_.notify_all();
}

void FrameCollector::fail(const Error& error) {
    std::lock_guard lock(mutex_);
    errors_.push_back(error.message);
    changed_.notify_all();
}

size_t FrameCollector::count() {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

int FrameCollector::waitForFrame(size_t from, const std::function<bool(const Frame&)>& test,
                                 double seconds) {
    std::unique_lock lock(mutex_);
    size_t checked = from;
    bool found = changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        for (; checked < frames_.size(); ++checked)
            if (test(frames_[checked]))
                return true;
        return false;
    });
    return found ? int(checked) : -1;
}

std::vector<FrameStatus> FrameCollector::statuses() {
    std::lock_guard lock(mutex_);
    std::vector<FrameStatus> out;
    for (const Frame& frame : frames_)
        out.push_back(frame.status);
    return out;
}

std::vector<std::string> FrameCollector::errors() {
    std::lock_guard lock(mutex_);
    return errors_;
}

uint32_t FrameCollector::pixel(size_t index, int x, int y) {
    std::lock_guard lock(mutex_);
    const BgraImage& image = frames_.at(index).image;
    return image.view().pixels(y)[x];
}

} // namespace spulwerk::test
