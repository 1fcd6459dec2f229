// The preview player in real time, as the editor drives it: playback (presented frames per
// second, skipped and late frames), exact seeks to random times, a settings change while
// paused until the recomposed frame is presented, and the process's CPU while paused.
//
// A timing program rather than Google Benchmark: playback runs on the clock. Recordings are
// 60 s, 1920 × 1080, 60 fps demo folders made once under the temporary folder (or
// SPULWERK_PREVIEW_BENCH_DIR): "h264" with a key frame every 2 s as the recorder writes,
// "hevc" as the demo writes (SPULWERK_PREVIEW_BENCH_KEYFRAMES changes the key-frame interval).
// Pin with taskset for the core counts:
//   taskset -c 0-3 build/bench/preview_bench playback h264 1280x720
//   taskset -c 0,1 build/bench/preview_bench seeks h264
//   taskset -c 0,1 build/bench/preview_bench grabs h264 2      (the decoder alone, 2 threads)
//   taskset -c 0-3 build/bench/preview_bench settings h264      (settings-sync: no background)
//   build/bench/preview_bench idle h264
// Without a sound server the host clock leads (the bench prints which clock led); with
// SPULWERK_PREVIEW_BENCH_SOUND=1 the bench starts the tests' private sound server (a null
// sink that plays in real time) and the sound clock leads.
#include "base/HostClock.h"
#include "demo/DemoRecording.h"
#include "media/FrameGrabber.h"
#include "preview/PreviewPlayer.h"
#include "render/Composition.h"
#ifdef SPULWERK_BENCH_SOUND_SERVER
#include "support/PulseServerFixture.h"
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace spulwerk;

std::filesystem::path recordingFor(const std::string& codec) {
    const char* dir = std::getenv("SPULWERK_PREVIEW_BENCH_DIR");
    const std::filesystem::path base = dir ? dir : std::filesystem::temp_directory_path();
    // SPULWERK_PREVIEW_BENCH_KEYFRAMES=N: a key frame every N frames instead of 120, for
    // weighing seek times against file sizes.
    const char* keyFrames = std::getenv("SPULWERK_PREVIEW_BENCH_KEYFRAMES");
    const int keyFrameInterval = keyFrames && std::atoi(keyFrames) > 0 ? std::atoi(keyFrames) : 120;
    const std::filesystem::path folder =
        base / ("spulwerk-preview-bench-" + codec +
                (keyFrameInterval == 120 ? "" : "-gop" + std::to_string(keyFrameInterval)));
    if (std::filesystem::exists(folder / "capture.json"))
        return folder;
    std::filesystem::remove_all(folder);
    DemoOptions options;
    options.seconds = 60;
    options.width = 1920;
    options.height = 1080;
    options.fps = 60;
    options.encoder = codec == "hevc" ? VideoEncoder::libx265 : VideoEncoder::libx264;
    options.keyFrameInterval = keyFrameInterval;
    std::fprintf(stderr, "writing %s ...\n", folder.c_str());
    Result<void> written = writeDemoRecording(folder, options);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().message.c_str());
        std::exit(1);
    }
    return folder;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    if (values.empty())
        return 0;
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

struct Waiter {
    std::mutex mutex;
    std::condition_variable changed;
    int64_t frames = 0;
    bool ended = false;
    void frame() {
        std::lock_guard lock(mutex);
        ++frames;
        changed.notify_all();
    }
    void end() {
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    }
};

void seekAndWait(PreviewPlayer& player, double time) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    player.seek(time, [&](bool) {
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
}

struct Setup {
    std::shared_ptr<Composition> composition;
    PreviewPlayer player;
    Waiter waiter;
    Setup(const std::filesystem::path& folder, int viewWidth, int viewHeight,
          Composition::RebuildMode mode = Composition::RebuildMode::inBackground) {
        composition = std::make_shared<Composition>(folder, 2560, 1440);
        composition->setRebuildMode(mode);
        player.setViewSize(viewWidth, viewHeight);
        player.setFrameHandler([this] { waiter.frame(); });
        player.setEndHandler([this] { waiter.end(); });
        player.replaceCurrentItem(std::make_shared<PlayerItem>(composition->makePlayerItem()));
        seekAndWait(player, 0);
    }
};

int playback(const std::filesystem::path& folder, int width, int height, double seconds) {
    Setup setup(folder, width, height);
    // When each frame appeared on the host clock, for the start: how long after play() the
    // pictures begin to move, and how far behind the host clock they run in the first second.
    struct Shown {
        double host, time;
    };
    std::mutex shownMutex;
    std::vector<Shown> shown;
    shown.reserve(static_cast<size_t>(seconds * 70) + 64);
    setup.player.setFrameHandler([&] {
        const double now = hostClockSeconds();
        const std::shared_ptr<const PreviewFrame> frame = setup.player.latestFrame();
        std::lock_guard lock(shownMutex);
        if (frame)
            shown.push_back({now, frame->time});
    });
    // Paused for a moment before play, as in the editor.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    setup.player.resetStatistics();
    const double startCpu = cpuSeconds();
    const double start = hostClockSeconds();
    setup.player.play();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    setup.player.pause();
    const double wall = hostClockSeconds() - start;
    {
        std::lock_guard lock(shownMutex);
        // Behind = host seconds since play() minus the frame's time since the start frame.
        std::vector<double> firstSecond, later;
        for (const Shown& s : shown) {
            const double behind = (s.host - start) - s.time;
            (s.host - start < 1.0 ? firstSecond : later).push_back(behind);
        }
        std::printf("start: first moving frame %.1f ms after play(); pictures behind the host "
                    "clock: first second max %.1f ms, later median %.1f ms (max %.1f ms)\n",
                    shown.empty() ? -1.0 : 1000 * (shown.front().host - start),
                    1000 * percentile(firstSecond, 1.0), 1000 * percentile(later, 0.5),
                    1000 * percentile(later, 1.0));
    }
    const double cpu = cpuSeconds() - startCpu;
    const PreviewStatistics s = setup.player.statistics();
    const std::shared_ptr<const PreviewFrame> last = setup.player.latestFrame();
    const double slots = wall * 60;
    std::printf(
        "playback %dx%d (frame %dx%d), %s clock, %.1f s: presented %.1f fps of 60 "
        "(%lld frames), skipped %lld (%.2f %%), late %lld (%.2f %%), starved %lld, "
        "max lag %.1f ms, compose %.2f ms/frame, decode wait %.2f ms/frame, "
        "CPU %.0f %% of one core\n",
        width, height, last ? last->image->width() : 0, last ? last->image->height() : 0,
        setup.player.clock() == PreviewClock::audio ? "sound" : "host", wall,
        static_cast<double>(s.presentedFrames) / wall, static_cast<long long>(s.presentedFrames),
        static_cast<long long>(s.skippedFrames), 100.0 * s.skippedFrames / slots,
        static_cast<long long>(s.lateFrames), 100.0 * s.lateFrames / slots,
        static_cast<long long>(s.starvedFrames), s.maxClockLag * 1000,
        1000 * s.composeSeconds / std::max<int64_t>(s.presentedFrames, 1),
        1000 * s.decodeWaitSeconds / std::max<int64_t>(s.presentedFrames, 1), 100 * cpu / wall);
    return 0;
}

int seeks(const std::filesystem::path& folder, int width, int height, int count) {
    Setup setup(folder, width, height);
    std::mt19937 random(42);
    std::uniform_real_distribution<double> at(0, 59.9);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const double t = at(random);
        const double start = hostClockSeconds();
        seekAndWait(setup.player, t);
        times.push_back(hostClockSeconds() - start);
    }
    std::printf("exact seeks (%d random, view %dx%d): median %.1f ms, 95th percentile %.1f ms, "
                "worst %.1f ms\n",
                count, width, height, 1000 * percentile(times, 0.5), 1000 * percentile(times, 0.95),
                1000 * percentile(times, 1.0));
    // The left arrow held down: one frame back at a time from random places.
    std::vector<double> steps;
    for (int run = 0; run < 6; ++run) {
        double t = std::round(at(random) * 60) / 60;
        seekAndWait(setup.player, t);
        for (int i = 0; i < 30; ++i) {
            t = std::max(0.0, t - 1.0 / 60);
            const double start = hostClockSeconds();
            seekAndWait(setup.player, t);
            steps.push_back(hostClockSeconds() - start);
        }
    }
    std::printf("steps back by one frame (6 x 30): median %.1f ms, 95th percentile %.1f ms, "
                "worst %.1f ms\n",
                1000 * percentile(steps, 0.5), 1000 * percentile(steps, 0.95),
                1000 * percentile(steps, 1.0));
    return 0;
}

// The same random times as `seeks`, grabbed with the persistent decoder alone: what the decoding
// costs without composing and presenting.
int grabs(const std::filesystem::path& folder, int threads, int count) {
    FrameGrabber grabber(folder / "source.mov", -1, threads);
    (void)grabber.grab(0);
    std::mt19937 random(42);
    std::uniform_real_distribution<double> at(0, 59.9);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const double t = at(random);
        const double start = hostClockSeconds();
        if (!grabber.grab(t)) {
            std::fprintf(stderr, "grab at %.3f s failed\n", t);
            return 1;
        }
        times.push_back(hostClockSeconds() - start);
    }
    std::printf("exact grabs (%d random, %d decoder threads): median %.1f ms, 95th percentile "
                "%.1f ms, worst %.1f ms\n",
                count, threads, 1000 * percentile(times, 0.5), 1000 * percentile(times, 0.95),
                1000 * percentile(times, 1.0));
    return 0;
}

int settings(const std::filesystem::path& folder, int width, int height,
             Composition::RebuildMode mode) {
    Setup setup(folder, width, height, mode);
    seekAndWait(setup.player, 12.3);
    struct Change {
        const char* name;
        void (*apply)(ProjectSettings&, int);
    };
    const Change changes[] = {
        {"padding",
         [](ProjectSettings& s, int i) {
             s.padding = 0.03 + 0.005 * (i % 8);
         }},
        {"corner radius",
         [](ProjectSettings& s, int i) {
             s.cornerRadius = 8 + 3 * (i % 10);
         }},
        {"background colour",
         [](ProjectSettings& s, int i) {
             s.backgroundRed = 0.1 + 0.05 * (i % 10);
         }},
        {"volume",
         [](ProjectSettings& s, int i) {
             s.systemVolume = 0.5 + 0.1 * (i % 10);
         }},
    };
    // A frame counts once the state of the change is installed: the frame composed at once
    // for the new video composition may still show the old look while a background rebuild
    // runs.
    std::atomic<int64_t> framesAtNotice{-1};
    const Composition::StateObserverToken token = setup.composition->observeState([&] {
        std::lock_guard lock(setup.waiter.mutex);
        framesAtNotice = setup.waiter.frames;
        setup.waiter.changed.notify_all();
    });
    for (const Change& change : changes) {
        std::vector<double> toFrame, blocked;
        for (int i = 0; i < 12; ++i) {
            framesAtNotice = -1;
            const double start = hostClockSeconds();
            ProjectSettings s = setup.composition->settings();
            change.apply(s, i + 1);
            // What the editor does on its main thread.
            setup.composition->setSettings(s);
            setup.player.setVideoComposition(setup.composition->makeVideoComposition());
            setup.player.setAudioMix(setup.composition->makeAudioMix());
            blocked.push_back(hostClockSeconds() - start);
            std::unique_lock lock(setup.waiter.mutex);
            const bool volumeOnly = change.apply == changes[3].apply;
            setup.waiter.changed.wait_for(lock, std::chrono::seconds(5), [&] {
                // A volume change installs no new look; the recomposed frame is the one asked
                // for by the new video composition.
                return framesAtNotice >= 0 &&
                       setup.waiter.frames > framesAtNotice - (volumeOnly ? 1 : 0);
            });
            toFrame.push_back(hostClockSeconds() - start);
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::printf("settings change while paused (%s, view %dx%d, %s): recomposed frame after "
                    "median %.1f ms (worst %.1f ms); main thread blocked median %.2f ms "
                    "(worst %.2f ms)\n",
                    change.name, width, height,
                    mode == Composition::RebuildMode::inBackground ? "background rebuild"
                                                                   : "rebuild on the caller",
                    1000 * percentile(toFrame, 0.5), 1000 * percentile(toFrame, 1.0),
                    1000 * percentile(blocked, 0.5), 1000 * percentile(blocked, 1.0));
    }
    return 0;
}

int idle(const std::filesystem::path& folder) {
    Setup setup(folder, 1280, 720);
    setup.player.play();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    setup.player.pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double startCpu = cpuSeconds();
    const double start = hostClockSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double cpu = cpuSeconds() - startCpu;
    const double wall = hostClockSeconds() - start;
    std::printf("paused: CPU %.3f %% of one core over %.1f s\n", 100 * cpu / wall, wall);
    return 0;
}

bool parseSize(const char* text, int& width, int& height) {
    return std::sscanf(text, "%dx%d", &width, &height) == 2 && width > 0 && height > 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: preview_bench playback|seeks|settings|settings-sync|idle h264|hevc "
                     "[WIDTHxHEIGHT] [SECONDS|COUNT]\n"
                     "       preview_bench grabs h264|hevc [DECODER_THREADS] [COUNT]\n");
        return 2;
    }
    const std::string what = argv[1];
#ifdef SPULWERK_BENCH_SOUND_SERVER
    std::optional<test::PulseServer> sound;
    if (const char* wanted = std::getenv("SPULWERK_PREVIEW_BENCH_SOUND");
        wanted && std::string(wanted) == "1") {
        sound.emplace();
        std::string why;
        if (!sound->start(&why)) {
            std::fprintf(stderr, "no sound server: %s\n", why.c_str());
            return 1;
        }
    }
#endif
    const std::filesystem::path folder = recordingFor(argv[2]);
    int width = 2560, height = 1440;
    if (argc > 3 && what != "grabs" && !parseSize(argv[3], width, height))
        return 2;
    if (what == "playback")
        return playback(folder, width, height, argc > 4 ? std::atof(argv[4]) : 20);
    if (what == "seeks")
        return seeks(folder, width, height, argc > 4 ? std::atoi(argv[4]) : 60);
    if (what == "grabs")
        return grabs(folder, argc > 3 ? std::atoi(argv[3]) : 0, argc > 4 ? std::atoi(argv[4]) : 60);
    if (what == "settings")
        return settings(folder, width, height, Composition::RebuildMode::inBackground);
    if (what == "settings-sync")
        return settings(folder, width, height, Composition::RebuildMode::onCallingThread);
    if (what == "idle")
        return idle(folder);
    return 2;
}
