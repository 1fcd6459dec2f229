// The tests' virtual pointer on a wlroots compositor.
#include "support/WaylandPointer.h"

#include "support/WaylandDesktopFixture.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <time.h>

namespace spulwerk::test {

namespace {

// Event times in milliseconds of the monotonic clock, as input devices stamp them.
uint32_t nowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

// Long enough apart for a client to see two events, not one merged move.
void pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

} // namespace

struct WaylandPointerRegistry {
    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t) {
        auto* self = static_cast<WaylandPointer*>(data);
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_)
            self->seat_ =
                static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
            self->manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
    static void globalRemove(void*, wl_registry*, uint32_t) {}
    static constexpr wl_registry_listener listener = {global, globalRemove};
};

WaylandPointer::WaylandPointer(const std::string& waylandDisplay, int layoutWidth, int layoutHeight)
    : width_(layoutWidth), height_(layoutHeight) {
    display_ = wl_display_connect(waylandDisplay.c_str());
    if (!display_)
        throw std::runtime_error("cannot connect to the compositor at " + waylandDisplay);
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &WaylandPointerRegistry::listener, this);
    wl_display_roundtrip(display_);
    if (!manager_ || !seat_) {
        release();
        throw std::runtime_error("the compositor offers no virtual pointer");
    }
    pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, seat_);
    // The seat now has a pointer: clients bind theirs when they hear of it, and get the
    // events from then on.
    wl_display_roundtrip(display_);
}

WaylandPointer::WaylandPointer(const WaylandDesktop& desktop)
    : WaylandPointer(desktop.waylandDisplay(), desktop.width(), desktop.height()) {}

WaylandPointer::~WaylandPointer() {
    release();
}

void WaylandPointer::release() {
    if (pointer_)
        zwlr_virtual_pointer_v1_destroy(pointer_);
    if (manager_)
        zwlr_virtual_pointer_manager_v1_destroy(manager_);
    if (seat_)
        wl_seat_destroy(seat_);
    if (registry_)
        wl_registry_destroy(registry_);
    if (display_) {
        wl_display_roundtrip(display_);
        wl_display_disconnect(display_);
    }
    pointer_ = nullptr;
    manager_ = nullptr;
    seat_ = nullptr;
    registry_ = nullptr;
    display_ = nullptr;
}

void WaylandPointer::frame() {
    zwlr_virtual_pointer_v1_frame(pointer_);
    if (wl_display_roundtrip(display_) < 0)
        throw std::runtime_error("the compositor closed the virtual pointer's connection");
}

void WaylandPointer::moveTo(int x, int y) {
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, nowMilliseconds(), uint32_t(x), uint32_t(y),
                                            uint32_t(width_), uint32_t(height_));
    frame();
}

void WaylandPointer::button(uint32_t button, bool pressed) {
    zwlr_virtual_pointer_v1_button(pointer_, nowMilliseconds(), button,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED
                                           : WL_POINTER_BUTTON_STATE_RELEASED);
    frame();
}

void WaylandPointer::click(int x, int y, uint32_t which) {
    moveTo(x, y);
    pause();
    button(which, true);
    pause();
    button(which, false);
}

void WaylandPointer::drag(int fromX, int fromY, int toX, int toY, int steps) {
    moveTo(fromX, fromY);
    pause();
    button(leftButton, true);
    for (int step = 1; step <= steps; ++step) {
        pause();
        moveTo(fromX + (toX - fromX) * step / steps, fromY + (toY - fromY) * step / steps);
    }
    pause();
    button(leftButton, false);
}

} // namespace spulwerk::test
