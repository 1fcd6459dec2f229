// What the PipeWire capture costs per picture: a private PipeWire server, a source that sends a
// new picture at every tick of 60 per second, and the capture at 60 fps; the CPU time of the
// capture's two threads (PipeWire's loop thread, which copies each picture, and the paced
// thread that hands them on) divided by the pictures handed on. The source's own thread is not
// counted.
// Usage: spulwerk_pipewire_capture_cost [SECONDS] (default 5); one line per size.
#include "platform/pipewire/PipeWireStream.h"
#include "platform/pipewire/PipeWireTestBed.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace spulwerk;

// CPU seconds of this process's threads whose name starts with `prefix`.
double threadSeconds(const std::string& prefix) {
    double seconds = 0;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(prefix, 0) != 0)
            continue;
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), {});
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14)
                utime = std::stod(field);
            if (i == 15) {
                stime = std::stod(field);
                break;
            }
        }
        seconds += (utime + stime) / ticks;
    }
    return seconds;
}

void measure(int width, int height, double seconds) {
    test::PipeWireServer server;
    test::TestVideoSource source(server, SPA_VIDEO_FORMAT_BGRx, width, height);
    source.send(0);
    auto stream = pipewire::PipeWireStream::open({server.connect(), source.node(), false});
    if (!stream) {
        std::fprintf(stderr, "%s\n", stream.error().message.c_str());
        std::exit(1);
    }
    auto capture = stream.value()->captureFactory()(
        ScreenCaptureRequest::displayArea(Rect{0, 0, double(width), double(height)}, 60));
    std::atomic<int> pictures = 0, ticks = 0;
    auto started = capture->start(
        "costbench",
        [&](const CaptureFrame& frame) {
            ++ticks;
            if (!frame.image.isEmpty())
                ++pictures;
        },
        [](const Error& error) { std::fprintf(stderr, "%s\n", error.message.c_str()); });
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().message.c_str());
        std::exit(1);
    }
    const double before = threadSeconds("pw-costbench") + threadSeconds("costbench");
    const int picturesBefore = pictures, ticksBefore = ticks, sentBefore = source.sent();
    const auto start = std::chrono::steady_clock::now();
    for (int counter = 1;
         std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds);
         ++counter) {
        source.send(counter & 0xff);
        std::this_thread::sleep_until(start + counter * std::chrono::microseconds(16667));
    }
    const double cpu = threadSeconds("pw-costbench") + threadSeconds("costbench") - before;
    const int handed = pictures - picturesBefore;
    const int sent = source.sent() - sentBefore;
    const int tickCount = ticks - ticksBefore;
    capture->stop();
    std::printf("{\"size\": \"%dx%d\", \"seconds\": %.1f, \"sent\": %d, \"ticks\": %d, "
                "\"pictures\": %d, \"cpuSeconds\": %.3f, \"cpuMsPerPicture\": %.3f}\n",
                width, height, seconds, sent, tickCount, handed, cpu,
                handed > 0 ? cpu * 1000 / handed : 0.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    measure(1920, 1080, seconds);
    measure(2560, 1440, seconds);
    return 0;
}
