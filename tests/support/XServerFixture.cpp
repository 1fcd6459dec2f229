// Starting and stopping Xvfb and openbox for tests.
#include "support/XServerFixture.h"

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace spulwerk::test {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool stdoutPipe,
                           const std::vector<std::string>& extraEnv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (stdoutPipe) {
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        envStrings.emplace_back(*e);
    for (const std::string& extra : extraEnv) {
        std::string key = extra.substr(0, extra.find('=') + 1);
        std::erase_if(envStrings, [&](const std::string& s) { return s.starts_with(key); });
        envStrings.push_back(extra);
    }
    std::vector<char*> env;
    for (std::string& s : envStrings)
        env.push_back(s.data());
    env.push_back(nullptr);

    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (stdoutPipe) {
        close(fds[1]);
        stdoutFd_ = fds[0];
    }
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    terminate();
    if (stdoutFd_ >= 0)
        close(stdoutFd_);
}

bool ChildProcess::running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

std::string ChildProcess::readLine(double timeoutSeconds) {
    auto start = Clock::now();
    for (;;) {
        size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        double left = timeoutSeconds - secondsSince(start);
        if (stdoutFd_ < 0 || left <= 0)
            return {};
        pollfd fd{stdoutFd_, POLLIN, 0};
        if (poll(&fd, 1, int(left * 1000) + 1) <= 0)
            continue;
        char chunk[256];
        ssize_t n = read(stdoutFd_, chunk, sizeof chunk);
        if (n <= 0)
            return {};
        buffered_.append(chunk, size_t(n));
    }
}

void ChildProcess::terminate() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    auto start = Clock::now();
    while (secondsSince(start) < 3) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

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
