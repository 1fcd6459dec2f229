// The cost of one captured frame on Xvfb: a changed screen read through MIT-SHM (the plain
// display grab) and an unchanged screen (one event check).
#include "platform/x11/X11Grabber.h"
#include "support/XServerFixture.h"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <map>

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

void grabChanged(benchmark::State& state) {
    int width = int(state.range(0)), height = int(state.range(1));
    XServer& server = serverFor(width, height);
    auto request = ScreenCaptureRequest::displayArea(Rect{0, 0, double(width), double(height)}, 60);
    auto grabber = X11Grabber::open(request, server.displayName());
    if (!grabber) {
        state.SkipWithError(grabber.error().message.c_str());
        return;
    }
    Scribbler scribbler(server.displayName());
    uint32_t colour = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scribbler.scribble(++colour);
        state.ResumeTiming();
        auto changed = grabber.value()->takeChanges();
        auto picture = grabber.value()->grab();
        benchmark::DoNotOptimize(picture.ok() ? picture.value().data : nullptr);
    }
}
BENCHMARK(grabChanged)->Args({1920, 1080})->Args({2560, 1440})->Unit(benchmark::kMillisecond);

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
