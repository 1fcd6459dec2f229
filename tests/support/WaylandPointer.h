// Pointer input for the headless Wayland desktop, which has no input devices of its own: a
// virtual pointer of the compositor (zwlr_virtual_pointer_v1) moved, pressed and dragged at
// points of the output layout, as a user's mouse would. Clients see it as the seat's pointer.
//
//     WaylandPointer pointer(desktop());
//     pointer.click(960, 540);
//     pointer.drag(100, 100, 500, 400);
//
// Each call returns once the compositor has handled it (a round trip); the client under the
// pointer gets the events a little later, through its own connection.
#pragma once

#include <cstdint>
#include <string>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace spulwerk::test {

class WaylandDesktop;

class WaylandPointer {
public:
    static constexpr uint32_t leftButton = 272; // BTN_LEFT of linux/input-event-codes.h

    // waylandDisplay: the compositor's socket (a path, or a name in XDG_RUNTIME_DIR);
    // layoutWidth × layoutHeight: the output layout, whose top-left corner is (0, 0), in which
    // the points are given. Throws std::runtime_error when the compositor cannot be reached or
    // offers no virtual pointer.
    WaylandPointer(const std::string& waylandDisplay, int layoutWidth, int layoutHeight);
    // On the desktop's one output.
    explicit WaylandPointer(const WaylandDesktop& desktop);
    ~WaylandPointer();
    WaylandPointer(const WaylandPointer&) = delete;
    WaylandPointer& operator=(const WaylandPointer&) = delete;

    void moveTo(int x, int y);
    void button(uint32_t button, bool pressed);
    // Moves there, then presses and releases the button.
    void click(int x, int y, uint32_t button = leftButton);
    // Presses at the first point, moves to the second in `steps` moves, releases there.
    void drag(int fromX, int fromY, int toX, int toY, int steps = 10);

private:
    friend struct WaylandPointerRegistry;
    // Ends a group of requests and waits until the compositor has handled it.
    void frame();
    void release();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    int width_;
    int height_;
};

} // namespace spulwerk::test
