// The test client window, XTest input and polling for the X11 and recorder tests.
#include "TestWindow.h"

#include "base/HostClock.h"

#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace spulwerk::test {
namespace {

std::string pictureArgument(const WindowPicture& picture) {
    char text[32];
    const auto& q = picture.quadrants;
    snprintf(text, sizeof text, "%06x,%06x,%06x,%06x", q[0], q[1], q[2], q[3]);
    return text;
}

std::vector<std::string> clientArguments(const std::string& title, const std::string& windowClass,
                                         const WindowPicture& picture, const WindowPicture& clicked,
                                         int x, int y, int width, int height, bool slowRepaint) {
    std::vector<std::string> arguments{SPULWERK_TEST_CLIENT,
                                       title,
                                       windowClass,
                                       std::to_string(x),
                                       std::to_string(y),
                                       std::to_string(width),
                                       std::to_string(height),
                                       pictureArgument(picture),
                                       pictureArgument(clicked)};
    if (slowRepaint)
        arguments.push_back("slow");
    return arguments;
}

} // namespace

TestWindow::TestWindow(const std::string& title, const std::string& windowClass,
                       const WindowPicture& picture, const WindowPicture& clicked, int x, int y,
                       int width, int height, bool slowRepaint)
    : process_(
          clientArguments(title, windowClass, picture, clicked, x, y, width, height, slowRepaint),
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

void TestDisplay::warpPointer(int x, int y) {
    xcb_warp_pointer(connection_, XCB_NONE, root_, 0, 0, 0, 0, int16_t(x), int16_t(y));
    sync();
}

void TestDisplay::button(int button, bool press) {
    xcb_test_fake_input(connection_, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, uint8_t(button),
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

double TestDisplay::click(int x, int y, int button) {
    movePointer(x, y);
    const double pressed = hostClockSeconds();
    this->button(button, true);
    lastPressHandled_ = hostClockSeconds();
    this->button(button, false);
    return pressed;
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
    const double end = hostClockSeconds() + seconds;
    while (!condition()) {
        if (hostClockSeconds() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace spulwerk::test
