// Starting and stopping Xvfb and openbox for tests.
#include "support/XServerFixture.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace spulwerk::test {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

XServer::XServer(Options options) {
    // -displayfd lets the server pick a free display number itself, so tests running side by
    // side never race for one. The descriptor is inherited: pipe2 without O_CLOEXEC.
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::string screen =
        std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    try {
        xvfb_ = std::make_unique<ChildProcess>(std::vector<std::string>{"Xvfb",
                                                                        "-displayfd",
                                                                        std::to_string(fds[1]),
                                                                        "-screen",
                                                                        "0",
                                                                        screen,
                                                                        "+extension",
                                                                        "Composite",
                                                                        "+extension",
                                                                        "DAMAGE",
                                                                        "+extension",
                                                                        "XFIXES",
                                                                        "+extension",
                                                                        "XInputExtension",
                                                                        "+extension",
                                                                        "XTEST",
                                                                        "+extension",
                                                                        "RANDR",
                                                                        "-nolisten",
                                                                        "tcp",
                                                                        "-noreset"},
                                               false);
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    close(fds[1]);
    std::string number;
    auto start = Clock::now();
    while (number.find('\n') == std::string::npos && secondsSince(start) < 10) {
        pollfd fd{fds[0], POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0)
            continue;
        char chunk[16];
        ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        number.append(chunk, size_t(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos)
        throw std::runtime_error("Xvfb did not report its display");
    displayName_ = ":" + number.substr(0, number.find('\n'));

    if (!options.windowManager)
        return;
    windowManager_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, false,
                                       std::vector<std::string>{"DISPLAY=" + displayName_});
    // Ready once it manages windows: openbox announces itself on the root before its startup
    // is over and drops map requests that arrive meanwhile. A probe window is mapped (again,
    // each 200 ms) until the window manager has reparented it.
    xcb_connection_t* c = xcb_connect(displayName_.c_str(), nullptr);
    xcb_screen_t* rootScreen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, rootScreen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    bool ready = false;
    for (int attempt = 0; !ready && secondsSince(start) < 10; ++attempt) {
        if (attempt % 20 == 0) {
            xcb_unmap_window(c, probe);
            xcb_map_window(c, probe);
        }
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr);
        ready = tree && tree->parent != rootScreen->root;
        free(tree);
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The connection stays open while the server runs: closed, its window ids would go to the
    // next client while the window manager may still hold the probe's frame under that id.
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    probeConnection_ = c;
    if (!ready)
        throw std::runtime_error("openbox did not start");
}

XServer::~XServer() {
    if (probeConnection_)
        xcb_disconnect(probeConnection_);
    windowManager_.reset();
    xvfb_.reset();
}

void XServerFixture::SetUp() {
    server_ = std::make_unique<XServer>(serverOptions());
    setenv("DISPLAY", server_->displayName().c_str(), 1);
}

void XServerFixture::TearDown() {
    server_.reset();
}

} // namespace spulwerk::test
