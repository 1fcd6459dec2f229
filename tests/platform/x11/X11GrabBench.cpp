// The cost of one captured frame on Xvfb: a changed screen read through MIT-SHM (the plain
// display grab), the same while our own process's windows are left out (20 foreign windows
// looked at each frame; with one of ours on screen the picture is composed from the others),
// and an unchanged screen (one event check).
#include "platform/x11/X11Grabber.h"
#include "support/XServerFixture.h"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>

namespace {

using spulwerk::Rect;
using spulwerk::ScreenCaptureRequest;
using spulwerk::test::XServer;
using spulwerk::x11::X11Grabber;

XServer& serverFor(int width, int height) {
    static std::map<int, std::unique_ptr<XServer>> servers;
    auto& server = servers[width];
    if (!server)
        server = std::make_unique<XServer>(XServer::Options{width, height, false});
    return *server;
}

// Paints a little of the root so each iteration finds the screen changed.
struct Scribbler {
    explicit Scribbler(const std::string& display) {
        connection = xcb_connect(display.c_str(), nullptr);
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, root, 0, nullptr);
    }
    ~Scribbler() { xcb_disconnect(connection); }
    void scribble(uint32_t colour) {
        xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &colour);
        xcb_rectangle_t r{10, 10, 50, 50};
        xcb_poly_fill_rectangle(connection, root, gc, 1, &r);
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    xcb_connection_t* connection;
    xcb_window_t root;
    xcb_gcontext_t gc;
};

// Top-level windows of one colour; `pid` names the owning process, 0 none.
void openWindows(xcb_connection_t* c, xcb_window_t root, int count, uint32_t pid) {
    const char* name = "_NET_WM_PID";
    auto* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    for (int i = 0; i < count; ++i) {
        xcb_window_t window = xcb_generate_id(c);
        uint32_t background = 0x406080u + uint32_t(i);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, int16_t(100 + 30 * i),
                          int16_t(100 + 20 * i), 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &background);
        if (pid)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom->atom, XCB_ATOM_CARDINAL, 32,
                                1, &pid);
        xcb_map_window(c, window);
    }
    free(atom);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// range(2): 0 nothing left out; 1 our process left out, none of its windows shown; 2 one
// of its windows shown over the others.
void grabChanged(benchmark::State& state) {
    int width = int(state.range(0)), height = int(state.range(1));
    int excluding = int(state.range(2));
    XServer& server = serverFor(width, height);
    auto request = ScreenCaptureRequest::displayArea(Rect{0, 0, double(width), double(height)}, 60);
    if (excluding)
        request.excludedProcesses = {uint32_t(getpid())};
    auto grabber = X11Grabber::open(request, server.displayName());
    if (!grabber) {
        state.SkipWithError(grabber.error().message.c_str());
        return;
    }
    // The windows go with the scribbler's connection at the end of the run.
    Scribbler scribbler(server.displayName());
    if (excluding) {
        openWindows(scribbler.connection, scribbler.root, 20, 0);
        if (excluding == 2)
            openWindows(scribbler.connection, scribbler.root, 1, uint32_t(getpid()));
    }
    uint32_t colour = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scribbler.scribble(++colour);
        state.ResumeTiming();
        auto changed = grabber.value()->takeChanges();
        auto picture = grabber.value()->grab();
        benchmark::DoNotOptimize(picture.ok() ? picture.value().view.data : nullptr);
    }
}
BENCHMARK(grabChanged)
    ->Args({1920, 1080, 0})
    ->Args({2560, 1440, 0})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 2})
    ->Unit(benchmark::kMillisecond);

void checkUnchanged(benchmark::State& state) {
    XServer& server = serverFor(1920, 1080);
    auto request = ScreenCaptureRequest::displayArea(Rect{0, 0, 1920, 1080}, 60);
    auto grabber = X11Grabber::open(request, server.displayName());
    if (!grabber) {
        state.SkipWithError(grabber.error().message.c_str());
        return;
    }
    (void)grabber.value()->takeChanges();
    for (auto _ : state)
        benchmark::DoNotOptimize(grabber.value()->takeChanges().ok());
}
BENCHMARK(checkUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
