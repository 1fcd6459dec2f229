// The tests' virtual pointer from the command line, for looking at the headless desktop by hand:
//     WAYLAND_DISPLAY=... spulwerk_wayland_pointer 1920 1080 click 960 540 drag 10 10 200 100
// Steps: move X Y, click X Y, drag X1 Y1 X2 Y2, press, release, sleep MILLISECONDS.
#include "support/WaylandPointer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

int main(int argc, char** argv) {
    using spulwerk::test::WaylandPointer;
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (argc < 3 || !display) {
        std::fprintf(stderr, "usage: WAYLAND_DISPLAY=... %s WIDTH HEIGHT STEP...\n", argv[0]);
        return 2;
    }
    int at = 3;
    auto number = [&] {
        if (at >= argc)
            throw std::runtime_error("a step lacks a number");
        return std::atoi(argv[at++]);
    };
    try {
        WaylandPointer pointer(display, std::atoi(argv[1]), std::atoi(argv[2]));
        // The programs on the desktop bind the new pointer when they hear of it; what it does
        // before they have is lost to them.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        while (at < argc) {
            const char* step = argv[at++];
            if (std::strcmp(step, "move") == 0) {
                const int x = number();
                pointer.moveTo(x, number());
            } else if (std::strcmp(step, "click") == 0) {
                const int x = number();
                pointer.click(x, number());
            } else if (std::strcmp(step, "drag") == 0) {
                const int x1 = number(), y1 = number(), x2 = number();
                pointer.drag(x1, y1, x2, number());
            } else if (std::strcmp(step, "press") == 0) {
                pointer.button(WaylandPointer::leftButton, true);
            } else if (std::strcmp(step, "release") == 0) {
                pointer.button(WaylandPointer::leftButton, false);
            } else if (std::strcmp(step, "sleep") == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(number()));
            } else {
                std::fprintf(stderr, "unknown step %s\n", step);
                return 2;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
