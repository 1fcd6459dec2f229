// Keeps an X screen busy for the capture benchmark: a full-screen window whose picture
// changes completely every 1/60 s (a grid of tiles whose colours drift, like scrolling screen
// content), drawn by the server itself so that the painter costs almost no CPU of its own.
// With more repaints a second, each repaint draws one of as many interleaved sets of tile rows
// (rate / 60): every tile still changes 60 times a second and the server draws no more, but
// something changes in every shorter interval too.
// A repaint that starts or ends late (the server or the painter held up, which the recorder
// sees as an unchanged screen) is reported on stderr with its monotonic-clock time.
// Usage: spulwerk_screen_painter WIDTH HEIGHT [REPAINTS_PER_SECOND]   (default 60)
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT [REPAINTS_PER_SECOND]\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const int rate = argc == 4 ? std::atoi(argv[3]) : 60;
    if (width <= 0 || height <= 0 || rate <= 0 || rate > 1000)
        return 2;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t window = xcb_generate_id(c);
    uint32_t values[] = {1}; // override-redirect: no window manager gets in the way
    xcb_create_window(c, screen->root_depth, window, screen->root, 0, 0, uint16_t(width),
                      uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    xcb_flush(c);

    const int tile = 40;
    const uint32_t sets = uint32_t(std::max(1, rate / 60));
    std::vector<xcb_rectangle_t> tiles;
    for (int y = 0; y < height; y += tile)
        for (int x = 0; x < width; x += tile)
            tiles.push_back({int16_t(x), int16_t(y), uint16_t(tile), uint16_t(tile)});
    auto next = std::chrono::steady_clock::now();
    const auto period = std::chrono::microseconds(1000000 / rate);
    auto ms = [](std::chrono::steady_clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    for (uint32_t repaint = 0;; ++repaint) {
        const auto started = std::chrono::steady_clock::now();
        const uint32_t frame = repaint / sets, set = repaint % sets;
        for (size_t i = 0; i < tiles.size(); ++i) {
            if (uint32_t(tiles[i].y / tile) % sets != set)
                continue;
            uint32_t x = uint32_t(tiles[i].x) / 8, y = uint32_t(tiles[i].y) / 8;
            uint32_t colour = (((x + frame * 3) & 0xFF) << 16) | (((y + frame * 2) & 0xFF) << 8) |
                              ((x + y + frame) & 0xFF);
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            xcb_poly_fill_rectangle(c, window, gc, 1, &tiles[i]);
        }
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // drawn now
        if (xcb_connection_has_error(c))
            return 0;
        const auto drawn = std::chrono::steady_clock::now();
        if (repaint > 0 && (started - next > period / 2 || drawn - started > period / 2))
            std::fprintf(stderr, "%.6f late repaint %u: started %.1f ms late, drawn in %.1f ms\n",
                         std::chrono::duration<double>(started.time_since_epoch()).count(), repaint,
                         ms(started - next), ms(drawn - started));
        next += period;
        std::this_thread::sleep_until(next);
    }
}
