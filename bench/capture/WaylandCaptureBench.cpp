// Records the headless Wayland desktop's counter client (60 pictures a second) with spulwerk-cli
// pinned to two cores, while a plain PipeWire consumer of a second session of the same portal
// counts the pictures it receives in the same seconds: how many of the desktop's pictures the
// recorder wrote, its steps longer than 25 ms, and its CPU seconds. One row per size.
//
// Usage: wayland_capture_bench SPULWERK_CLI [SECONDS] [WxH ...]   (default 20 s,
// 1920x1080 2560x1440). SPULWERK_BENCH_CORES (default 0,1) are the recorder's; the desktop,
// the consumer and this program run on the other cores, so that their work is not counted.
// SPULWERK_BENCH_KEEP (a folder): each recording folder is kept there.
#include "platform/portal/PortalScreenCast.h"
#include "recording/CaptureInfo.h"
#include "support/WaylandDesktopFixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace spulwerk;

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Takes every picture the stream offers and notes when it came; nothing else.
class CountingConsumer {
public:
    CountingConsumer(int fd, uint32_t node) {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("bench-consumer", nullptr);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        pw_thread_loop_lock(loop_);
        pw_thread_loop_start(loop_);
        core_ = pw_context_connect_fd(context_, fd, nullptr, 0);
        stream_ = pw_stream_new(core_, "spulwerk-bench-consumer",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                  "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        events_.version = PW_VERSION_STREAM_EVENTS;
        events_.process = [](void* self) {
            static_cast<CountingConsumer*>(self)->process();
        };
        pw_stream_add_listener(stream_, &listener_, &events_, this);
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        spa_rectangle defaultSize = SPA_RECTANGLE(1920, 1080), minSize = SPA_RECTANGLE(1, 1),
                      maxSize = SPA_RECTANGLE(16384, 16384);
        spa_fraction defaultRate = SPA_FRACTION(60, 1), minRate = SPA_FRACTION(0, 1),
                     maxRate = SPA_FRACTION(1000, 1);
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                   SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                                   SPA_VIDEO_FORMAT_RGBA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
            SPA_FORMAT_VIDEO_framerate,
            SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)))};
        pw_stream_connect(stream_, PW_DIRECTION_INPUT, node,
                          pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                          params, 1);
        pw_thread_loop_unlock(loop_);
    }
    ~CountingConsumer() {
        pw_thread_loop_lock(loop_);
        pw_stream_destroy(stream_);
        pw_core_disconnect(core_);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
    }
    // The arrival times of the pictures that came between from and to (host clock seconds).
    std::vector<double> between(double from, double to) {
        std::lock_guard lock(mutex_);
        std::vector<double> times;
        std::copy_if(arrivals_.begin(), arrivals_.end(), std::back_inserter(times),
                     [&](double t) { return t >= from && t <= to; });
        return times;
    }

private:
    void process() {
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
        if (!buffer)
            return;
        const spa_data& data = buffer->buffer->datas[0];
        if (data.chunk && data.chunk->size > 0) {
            std::lock_guard lock(mutex_);
            arrivals_.push_back(monotonicSeconds());
        }
        pw_stream_queue_buffer(stream_, buffer);
    }

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    pw_stream_events events_{};
    std::mutex mutex_;
    std::vector<double> arrivals_;
};

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
            out.append(chunk, n);
        pclose(pipe);
    }
    return out;
}

void pinTo(const std::string& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::stringstream list(cores);
    std::string item;
    while (std::getline(list, item, ','))
        CPU_SET(std::stoi(item), &set);
    sched_setaffinity(0, sizeof(set), &set);
}

// Every core but the recorder's.
void pinToTheOthers(const std::string& recorderCores) {
    cpu_set_t set;
    sched_getaffinity(0, sizeof(set), &set);
    std::stringstream list(recorderCores);
    std::string item;
    while (std::getline(list, item, ','))
        CPU_CLR(std::stoi(item), &set);
    if (CPU_COUNT(&set) > 0)
        sched_setaffinity(0, sizeof(set), &set);
}

struct Recorded {
    int status = -1;
    double cpuSeconds = 0;
};

Recorded record(const std::string& cli, const std::string& cores, double seconds,
                const std::filesystem::path& folder) {
    const pid_t child = fork();
    if (child == 0) {
        pinTo(cores);
        const std::string secondsText = std::to_string(seconds);
        execl(cli.c_str(), cli.c_str(), "record", "--display", "1", "--seconds",
              secondsText.c_str(), "--no-system-audio", "--no-microphone", "--folder",
              folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Recorded recorded;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) == child && WIFEXITED(status))
        recorded.status = WEXITSTATUS(status);
    recorded.cpuSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
                          double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    return recorded;
}

struct Steps {
    int gaps = 0; // steps longer than 25 ms
    double longest = 0;
};

Steps steps(const std::vector<double>& times) {
    Steps found;
    for (size_t i = 1; i < times.size(); ++i) {
        const double step = times[i] - times[i - 1];
        found.longest = std::max(found.longest, step);
        found.gaps += step > 0.025;
    }
    return found;
}

// Each video packet's time in the movie, in order.
std::vector<double> packetTimes(const std::filesystem::path& movie) {
    std::stringstream text(run("ffprobe -v error -select_streams v:0 -show_entries "
                               "packet=pts_time -of csv=p=0 '" +
                               movie.string() + "'"));
    std::vector<double> times;
    std::string line;
    while (std::getline(text, line))
        if (!line.empty())
            times.push_back(std::atof(line.c_str()));
    std::sort(times.begin(), times.end());
    return times;
}

int measure(const std::string& cli, const std::string& cores, double seconds,
            const std::string& size);

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: wayland_capture_bench SPULWERK_CLI [SECONDS] [WxH ...]\n";
        return 2;
    }
    const std::string cli = std::filesystem::absolute(argv[1]);
    const double seconds = argc > 2 ? std::atof(argv[2]) : 20;
    std::vector<std::string> sizes;
    for (int i = 3; i < argc; ++i)
        sizes.push_back(argv[i]);
    if (sizes.empty())
        sizes = {"1920x1080", "2560x1440"};
    const char* coresVariable = std::getenv("SPULWERK_BENCH_CORES");
    const std::string cores = coresVariable ? coresVariable : "0,1";
    pinToTheOthers(cores);

    // gaps>25 and max_ms of the movie's packet times; of the consumer's arrivals beside them
    // ("desk_"), which show what the desktop itself delivered.
    std::printf("%-10s %8s %9s %7s %8s %7s %9s %7s %7s %6s\n", "size", "written", "received",
                "ratio", "gaps>25", "max_ms", "desk_gaps", "desk_ms", "cpu_s", "fps");
    std::fflush(stdout);
    // A process per size: QtDBus keeps the first session bus it connected to for good.
    for (const std::string& size : sizes) {
        const pid_t child = fork();
        if (child == 0)
            _exit(measure(cli, cores, seconds, size));
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
    }
    return 0;
}

namespace {

int measure(const std::string& cli, const std::string& cores, double seconds,
            const std::string& size) {
    {
        test::WaylandDesktop::Options options;
        std::sscanf(size.c_str(), "%dx%d", &options.width, &options.height);
        options.pulse = false;
        test::WaylandDesktop desktop(options);
        desktop.exportEnvironment();
        int qtArgc = 1;
        char name[] = "wayland_capture_bench";
        char* qtArgv[] = {name, nullptr};
        QCoreApplication app(qtArgc, qtArgv);
        auto client = desktop.startCounterClient(60);

        // The plain consumer's session first, on the same portal and output.
        std::shared_ptr<CountingConsumer> consumer;
        portal::PortalScreenCastService service([&](int fd, uint32_t node, bool) {
            consumer = std::make_shared<CountingConsumer>(fd, node);
            portal::StreamServices services;
            services.keepAlive = consumer;
            return Result<portal::StreamServices>(services);
        });
        desktop.chooseOutput("HEADLESS-1");
        std::shared_ptr<ScreenCastSession> session;
        QEventLoop waiting;
        service.open({ScreenCastSourceType::monitor, ""},
                     [&](Result<std::optional<std::shared_ptr<ScreenCastSession>>> opened) {
                         if (opened && opened.value())
                             session = *opened.value();
                         waiting.quit();
                     });
        waiting.exec();
        if (!session || !consumer) {
            std::cerr << size << ": the consumer's session did not open\n";
            return 1;
        }

        const std::filesystem::path folder =
            std::filesystem::path(desktop.folder()) / ("take-" + size);
        const Recorded recorded = record(cli, cores, seconds, folder);
        if (recorded.status != 0) {
            std::cerr << size << ": spulwerk-cli ended with " << recorded.status << "\n";
            return 1;
        }
        const CaptureInfo info = CaptureInfo::load(folder);
        const std::vector<double> arrivals =
            consumer->between(info.t0HostClock, info.t0HostClock + info.duration);
        const int received = int(arrivals.size());
        const Steps recorder = steps(packetTimes(folder / "source.mov"));
        const Steps desktopSteps = steps(arrivals);
        std::printf("%-10s %8lld %9d %7.3f %8d %7.1f %9d %7.1f %7.2f %6.1f\n", size.c_str(),
                    static_cast<long long>(info.framesWritten), received,
                    received > 0 ? double(info.framesWritten) / received : 0.0, recorder.gaps,
                    recorder.longest * 1000, desktopSteps.gaps, desktopSteps.longest * 1000,
                    recorded.cpuSeconds,
                    info.duration > 0 ? double(info.framesWritten) / info.duration : 0.0);
        std::fflush(stdout);
        if (const char* keep = std::getenv("SPULWERK_BENCH_KEEP")) {
            std::filesystem::create_directories(keep);
            std::filesystem::copy(folder, std::filesystem::path(keep) / folder.filename(),
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
        }
        session->close();
    }
    return 0;
}

} // namespace
