// The tests' headless Wayland desktop as a program, for benchmarks and for trying things by
// hand: starts it, prints its client environment as shell lines, then "ready", and ends it on
// SIGINT, SIGTERM or the end of stdin.
// Usage: spulwerk_wayland_desktop [--size WIDTHxHEIGHT] [--xwayland] [--counter CHANGES]
//   eval "$(spulwerk_wayland_desktop --size 1920x1080 | sed '/^ready$/q')" in a shell that
//   keeps the program's stdin open, or read the lines from a pipe.
#include "support/WaylandDesktopFixture.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopping = 0;

void onSignal(int) {
    stopping = 1;
}

std::string quoted(const std::string& value) {
    std::string text = "'";
    for (char c : value)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

} // namespace

int main(int argc, char** argv) {
    spulwerk::test::WaylandDesktop::Options options;
    int counterChanges = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc &&
            std::sscanf(argv[++i], "%dx%d", &options.width, &options.height) == 2)
            continue;
        if (arg == "--xwayland") {
            options.xwayland = true;
            continue;
        }
        if (arg == "--counter" && i + 1 < argc) {
            counterChanges = std::atoi(argv[++i]);
            continue;
        }
        std::fprintf(stderr, "usage: %s [--size WIDTHxHEIGHT] [--xwayland] [--counter CHANGES]\n",
                     argv[0]);
        return 2;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        spulwerk::test::WaylandDesktop desktop(options);
        std::unique_ptr<spulwerk::test::ChildProcess> counter;
        if (counterChanges >= 0)
            counter = desktop.startCounterClient(counterChanges);
        for (const std::string& entry : desktop.clientEnvironment()) {
            const size_t equals = entry.find('=');
            if (equals == std::string::npos)
                std::printf("unset %s\n", entry.c_str());
            else
                std::printf("export %s=%s\n", entry.substr(0, equals).c_str(),
                            quoted(entry.substr(equals + 1)).c_str());
        }
        if (!desktop.xwaylandDisplay().empty())
            std::printf("export SPULWERK_XWAYLAND_DISPLAY=%s\n", desktop.xwaylandDisplay().c_str());
        std::printf("export SPULWERK_DESKTOP_FOLDER=%s\nready\n", desktop.folder().c_str());
        std::fflush(stdout);
        while (!stopping) {
            pollfd in{STDIN_FILENO, POLLIN, 0};
            if (poll(&in, 1, 200) > 0) {
                char buffer[256];
                if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                    break;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
