// Test helpers for the recorder tests: the client process and synthetic input.
#include "TestClientWindow.h"

#include "base/HostClock.h"

#include <xcb/xtest.h>

#include <cstdlib>
#include <stdexcept>

namespace spulwerk::test {

TestClientWindow::TestClientWindow(const std::string& title, int x, int y, int width, int height)
    : process_({SPULWERK_CAPTURE_TEST_CLIENT, title, std::to_string(x), std::to_string(y),
                std::to_string(width), std::to_string(height)},
               true) {
    std::string line = process_.readLine(10);
    if (line.empty())
        throw std::runtime_error("test client did not show its window");
    id_ = uint32_t(std::stoul(line));
}

TestInput::TestInput() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_))
        throw std::runtime_error("no X connection");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

TestInput::~TestInput() {
    xcb_disconnect(connection_);
}

void TestInput::sync() {
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void TestInput::movePointer(int x, int y) {
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, int16_t(x),
                        int16_t(y), 0);
    sync();
}

double TestInput::click(int x, int y) {
    movePointer(x, y);
    double pressed = hostClockSeconds();
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
    lastPressHandled_ = hostClockSeconds();
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
    return pressed;
}

void TestInput::moveWindow(uint32_t window, int x, int y) {
    uint32_t values[] = {uint32_t(x), uint32_t(y)};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    sync();
}

bool similarColour(uint32_t rgb, uint32_t expected, int tolerance) {
    for (int shift : {0, 8, 16}) {
        int a = int((rgb >> shift) & 0xFF), b = int((expected >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance)
            return false;
    }
    return true;
}

} // namespace spulwerk::test
