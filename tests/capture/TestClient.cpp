// A tiny X client for the recorder tests: one window painted in four known quadrant colours,
// which all switch to a second set with each click. Prints its window id once it is shown.
// Usage: spulwerk_capture_test_client TITLE X Y WIDTH HEIGHT
#include "TestClientColours.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

void paint(xcb_connection_t* c, xcb_window_t window, xcb_gcontext_t gc, int width, int height,
           int set) {
    int halfWidth = width / 2, halfHeight = height / 2;
    xcb_rectangle_t quadrants[4] = {
        {0, 0, uint16_t(halfWidth), uint16_t(halfHeight)},
        {int16_t(halfWidth), 0, uint16_t(width - halfWidth), uint16_t(halfHeight)},
        {0, int16_t(halfHeight), uint16_t(halfWidth), uint16_t(height - halfHeight)},
        {int16_t(halfWidth), int16_t(halfHeight), uint16_t(width - halfWidth),
         uint16_t(height - halfHeight)},
    };
    for (int q = 0; q < 4; ++q) {
        uint32_t colour = spulwerk::test::quadrantColour(set, q);
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        xcb_poly_fill_rectangle(c, window, gc, 1, &quadrants[q]);
    }
    xcb_flush(c);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s TITLE X Y WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    std::string title = argv[1];
    int x = atoi(argv[2]), y = atoi(argv[3]), width = atoi(argv[4]), height = atoi(argv[5]);

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t window = xcb_generate_id(c);
    uint32_t values[] = {XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                         XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, screen->root_depth, window, screen->root, int16_t(x), int16_t(y),
                      uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, values);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);

    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_NAME"),
                        intern(c, "UTF8_STRING"), 8, uint32_t(title.size()), title.data());
    std::string classProperty = std::string("spulwerk-capture-test") + '\0' + "CaptureTest" + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        uint32_t(classProperty.size()), classProperty.data());
    uint32_t pid = uint32_t(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    // Without size hints a window manager may place the window where it likes.
    uint32_t hints[18] = {};
    hints[0] = 1 | 2 | 4 | 8; // USPosition, USSize, PPosition, PSize
    hints[1] = uint32_t(x);
    hints[2] = uint32_t(y);
    hints[3] = uint32_t(width);
    hints[4] = uint32_t(height);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    xcb_map_window(c, window);
    xcb_flush(c);

    int set = 0;
    bool announced = false;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        switch (event->response_type & 0x7F) {
        case XCB_EXPOSE:
            paint(c, window, gc, width, height, set);
            if (!announced) {
                printf("%u\n", window);
                fflush(stdout);
                announced = true;
            }
            break;
        case XCB_BUTTON_PRESS:
            set = 1 - set;
            paint(c, window, gc, width, height, set);
            break;
        }
        free(event);
    }
    return 0;
}
