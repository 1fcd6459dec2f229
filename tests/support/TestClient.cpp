// A tiny X client for the tests: one window showing a picture of four quadrants that switches
// to a second picture, and back, with each click. Prints its window id once the window is shown.
// Usage: spulwerk_test_client TITLE CLASS X Y WIDTH HEIGHT PICTURE CLICKED
// where a picture is four colours RRGGBB,RRGGBB,RRGGBB,RRGGBB (top-left, top-right,
// bottom-left, bottom-right).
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

bool parsePicture(const char* text, uint32_t (&colours)[4]) {
    for (int q = 0; q < 4; ++q) {
        char* end = nullptr;
        colours[q] = uint32_t(strtoul(text, &end, 16));
        if (end == text || *end != (q < 3 ? ',' : '\0'))
            return false;
        text = end + 1;
    }
    return true;
}

// The picture goes into a pixmap that becomes the window's background: the server then paints
// every exposure itself, and a click changes the whole window in one step.
xcb_pixmap_t pictureOf(xcb_connection_t* c, xcb_screen_t* screen, xcb_gcontext_t gc,
                       const uint32_t (&colours)[4], int width, int height) {
    xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, uint16_t(width),
                      uint16_t(height));
    int halfWidth = width / 2, halfHeight = height / 2;
    xcb_rectangle_t quadrants[4] = {
        {0, 0, uint16_t(halfWidth), uint16_t(halfHeight)},
        {int16_t(halfWidth), 0, uint16_t(width - halfWidth), uint16_t(halfHeight)},
        {0, int16_t(halfHeight), uint16_t(halfWidth), uint16_t(height - halfHeight)},
        {int16_t(halfWidth), int16_t(halfHeight), uint16_t(width - halfWidth),
         uint16_t(height - halfHeight)},
    };
    for (int q = 0; q < 4; ++q) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colours[q]);
        xcb_poly_fill_rectangle(c, pixmap, gc, 1, &quadrants[q]);
    }
    return pixmap;
}

} // namespace

int main(int argc, char** argv) {
    uint32_t colours[2][4];
    if ((argc != 9 && argc != 10) || !parsePicture(argv[7], colours[0]) ||
        !parsePicture(argv[8], colours[1])) {
        fprintf(stderr, "usage: %s TITLE CLASS X Y WIDTH HEIGHT PICTURE CLICKED [slow]\n", argv[0]);
        return 2;
    }
    // "slow": no background for the server to paint; the client paints each exposed area
    // itself, a tenth of a second late, as a busy toolkit program does.
    const bool slow = argc == 10 && std::string(argv[9]) == "slow";
    std::string title = argv[1], windowClass = argv[2];
    int x = atoi(argv[3]), y = atoi(argv[4]), width = atoi(argv[5]), height = atoi(argv[6]);

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    xcb_pixmap_t pictures[2] = {pictureOf(c, screen, gc, colours[0], width, height),
                                pictureOf(c, screen, gc, colours[1], width, height)};

    xcb_window_t window = xcb_generate_id(c);
    int current = 0;
    uint32_t values[] = {slow ? uint32_t(XCB_BACK_PIXMAP_NONE) : pictures[0],
                         XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                             XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, screen->root_depth, window, screen->root, int16_t(x), int16_t(y),
                      uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);

    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_NAME"),
                        intern(c, "UTF8_STRING"), 8, uint32_t(title.size()), title.data());
    std::string classProperty = "spulwerk-test" + std::string(1, '\0') + windowClass + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        uint32_t(classProperty.size()), classProperty.data());
    uint32_t pid = uint32_t(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    // Without size hints a window manager may place the window where it likes; the tests need
    // it where they asked.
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

    bool announced = false;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        switch (event->response_type & 0x7F) {
        case XCB_EXPOSE:
            // The last of a burst of exposed rectangles (count 0): one late repaint of all.
            if (slow && reinterpret_cast<xcb_expose_event_t*>(event)->count == 0) {
                usleep(100000);
                xcb_copy_area(c, pictures[current], window, gc, 0, 0, 0, 0, uint16_t(width),
                              uint16_t(height));
                xcb_flush(c);
            }
            if (!announced) {
                printf("%u\n", window);
                fflush(stdout);
                announced = true;
            }
            break;
        case XCB_BUTTON_PRESS:
            current = 1 - current;
            xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP, &pictures[current]);
            xcb_clear_area(c, 0, window, 0, 0, 0, 0);
            xcb_flush(c);
            break;
        }
        free(event);
    }
    return 0;
}
