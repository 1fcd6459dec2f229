// A tiny Wayland client for the tests: a full-screen window whose picture is a grid that tells
// every pixel's position (counterBackgroundAt in WaylandDesktopFixture.h) with the demo's frame
// counter band on it, advancing CHANGES times a second (0: one still picture). Prints
// "ready WIDTHxHEIGHT" once the compositor has drawn the first picture full screen: the frame
// callback of a commit after sway placed the window (the first commit's callback comes while the
// window is not on the output yet; headless sway sends no presentation feedback).
// Usage: spulwerk_wayland_counter_client CHANGES
#include "demo/FrameCounterBand.h"
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

uint32_t backgroundAt(int x, int y) {
    // Keep in step with counterBackgroundAt().
    const uint32_t red = uint32_t(x / 32 * 4) & 0xffu;
    const uint32_t green = uint32_t(y / 32 * 4) & 0xffu;
    return 0xff000000u | red << 16 | green << 8 | 0x60u;
}

struct Buffer {
    wl_buffer* buffer = nullptr;
    uint8_t* pixels = nullptr;
    bool busy = false;
    int counter = -1; // the counter it shows, -1 before it was drawn
};

struct Client {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wmBase = nullptr;
    wl_output* output = nullptr;
    int outputWidth = 0;
    int outputHeight = 0;
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    int width = 0;
    int height = 0;
    bool configured = false;
    bool reconfigured = false; // a configure was acknowledged but not yet committed
    bool placed = false;       // sway gave the window its size: it is on the output
    bool closed = false;
    bool shown = false; // a picture reached the output
    int counter = 0;
    Buffer buffers[3];
};

void onRelease(void* data, wl_buffer*) {
    static_cast<Buffer*>(data)->busy = false;
}
const wl_buffer_listener bufferListener = {onRelease};

void onPing(void*, xdg_wm_base* base, uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener wmBaseListener = {onPing};

void onSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    auto* client = static_cast<Client*>(data);
    client->reconfigured = client->configured;
    client->configured = true;
}
const xdg_surface_listener surfaceListener = {onSurfaceConfigure};

void onToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    auto* client = static_cast<Client*>(data);
    if (width > 0 && height > 0) {
        client->placed = true;
        if (client->width == 0) {
            client->width = width;
            client->height = height;
        }
    }
}
void onToplevelClose(void* data, xdg_toplevel*) {
    static_cast<Client*>(data)->closed = true;
}
// Newer protocol versions add events this client does not bind; they stay null.
xdg_toplevel_listener makeToplevelListener() {
    xdg_toplevel_listener listener{};
    listener.configure = onToplevelConfigure;
    listener.close = onToplevelClose;
    return listener;
}
const xdg_toplevel_listener toplevelListener = makeToplevelListener();

void onOutputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                      const char*, int32_t) {}
void onOutputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    auto* client = static_cast<Client*>(data);
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        client->outputWidth = width;
        client->outputHeight = height;
    }
}
wl_output_listener makeOutputListener() {
    wl_output_listener listener{};
    listener.geometry = onOutputGeometry;
    listener.mode = onOutputMode;
    return listener;
}
const wl_output_listener outputListener = makeOutputListener();

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* client = static_cast<Client*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        client->compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        client->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, wl_output_interface.name) == 0 && !client->output) {
        client->output =
            static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
        wl_output_add_listener(client->output, &outputListener, client);
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        client->wmBase =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

void onFrameDone(void* data, wl_callback* callback, uint32_t) {
    static_cast<Client*>(data)->shown = true;
    wl_callback_destroy(callback);
}
const wl_callback_listener frameListener = {onFrameDone};

bool makeBuffers(Client& client) {
    const int stride = client.width * 4;
    const size_t size = size_t(stride) * size_t(client.height);
    const int fd = memfd_create("spulwerk-counter", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(size * 3)) != 0)
        return false;
    auto* memory =
        static_cast<uint8_t*>(mmap(nullptr, size * 3, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (memory == MAP_FAILED)
        return false;
    wl_shm_pool* pool = wl_shm_create_pool(client.shm, fd, int32_t(size * 3));
    for (int i = 0; i < 3; ++i) {
        Buffer& buffer = client.buffers[i];
        buffer.pixels = memory + size * size_t(i);
        buffer.buffer = wl_shm_pool_create_buffer(pool, int32_t(size * size_t(i)), client.width,
                                                  client.height, stride, WL_SHM_FORMAT_XRGB8888);
        wl_buffer_add_listener(buffer.buffer, &bufferListener, &buffer);
        for (int y = 0; y < client.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(buffer.pixels + size_t(y) * size_t(stride));
            for (int x = 0; x < client.width; ++x)
                row[x] = backgroundAt(x, y);
        }
    }
    wl_shm_pool_destroy(pool);
    close(fd);
    return true;
}

// Shows the counter in a free buffer; false when all are still with the compositor.
bool show(Client& client, int counter) {
    for (Buffer& buffer : client.buffers) {
        if (buffer.busy)
            continue;
        const spulwerk::FrameCounterBand band =
            spulwerk::FrameCounterBand::forPicture(client.width, client.height);
        band.draw(spulwerk::BgraView{buffer.pixels, client.width, client.height, client.width * 4},
                  counter);
        buffer.counter = counter;
        buffer.busy = true;
        const spulwerk::Rect area = band.area();
        wl_surface_attach(client.surface, buffer.buffer, 0, 0);
        wl_surface_damage_buffer(client.surface, int32_t(area.x), int32_t(area.y),
                                 int32_t(area.width), int32_t(area.height));
        if (!client.shown) {
            wl_surface_damage_buffer(client.surface, 0, 0, client.width, client.height);
            if (client.placed)
                wl_callback_add_listener(wl_surface_frame(client.surface), &frameListener, &client);
        }
        wl_surface_commit(client.surface);
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CHANGES\n", argv[0]);
        return 2;
    }
    const int changesPerSecond = std::atoi(argv[1]);
    Client client;
    client.display = wl_display_connect(nullptr);
    if (!client.display) {
        std::perror("wl_display_connect");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(client.display);
    wl_registry_add_listener(registry, &registryListener, &client);
    wl_display_roundtrip(client.display);
    wl_display_roundtrip(client.display); // the output's mode
    if (!client.compositor || !client.shm || !client.wmBase) {
        std::fprintf(stderr, "the compositor lacks wl_shm or xdg_wm_base\n");
        return 1;
    }
    xdg_wm_base_add_listener(client.wmBase, &wmBaseListener, &client);
    client.surface = wl_compositor_create_surface(client.compositor);
    client.xdgSurface = xdg_wm_base_get_xdg_surface(client.wmBase, client.surface);
    xdg_surface_add_listener(client.xdgSurface, &surfaceListener, &client);
    client.toplevel = xdg_surface_get_toplevel(client.xdgSurface);
    xdg_toplevel_add_listener(client.toplevel, &toplevelListener, &client);
    xdg_toplevel_set_app_id(client.toplevel, "spulwerk-counter");
    xdg_toplevel_set_title(client.toplevel, "Spulwerk counter");
    xdg_toplevel_set_fullscreen(client.toplevel, nullptr);
    wl_surface_commit(client.surface);
    while (!client.configured) {
        if (wl_display_dispatch(client.display) < 0)
            return 1;
    }
    // sway leaves the first configure's size to the client; full screen is the output's size.
    if (client.width == 0) {
        client.width = client.outputWidth;
        client.height = client.outputHeight;
    }
    if (client.width <= 0 || client.height <= 0) {
        std::fprintf(stderr, "no size for the window\n");
        return 1;
    }
    if (!makeBuffers(client))
        return 1;

    show(client, client.counter);
    bool announced = false;
    const auto interval = changesPerSecond > 0
                              ? std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(1.0 / changesPerSecond))
                              : Clock::duration::max();
    auto next = Clock::now() + (changesPerSecond > 0 ? interval : std::chrono::hours(1));
    while (!client.closed) {
        if (client.shown && !announced) {
            std::printf("ready %dx%d\n", client.width, client.height);
            std::fflush(stdout);
            announced = true;
        }
        const auto now = Clock::now();
        if (changesPerSecond > 0 && now >= next) {
            // A busy compositor keeps all buffers: the change waits for the next free one.
            if (show(client, client.counter + 1)) {
                ++client.counter;
                client.reconfigured = false;
                next += interval;
                if (next < now)
                    next = now + interval;
            }
        }
        // A configure takes effect with the next commit; a still picture commits it itself.
        if (client.reconfigured && show(client, client.counter))
            client.reconfigured = false;
        wl_display_flush(client.display);
        const int waitMs =
            changesPerSecond > 0
                ? int(std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now())
                          .count()) +
                      1
                : 1000;
        pollfd fd{wl_display_get_fd(client.display), POLLIN, 0};
        while (wl_display_prepare_read(client.display) != 0)
            wl_display_dispatch_pending(client.display);
        if (poll(&fd, 1, waitMs < 0 ? 0 : waitMs) > 0) {
            if (wl_display_read_events(client.display) < 0)
                return 1;
        } else {
            wl_display_cancel_read(client.display);
        }
        if (wl_display_dispatch_pending(client.display) < 0)
            return 1;
    }
    return 0;
}
