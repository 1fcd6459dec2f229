// The editor's timeline on a long recording, as the editor runs it: how long the picture strip
// and the waveforms take to be complete and what they hold; whether the preview still plays
// every frame while they are made; what one repaint of the timeline widget costs; and how long
// a drag of a zoom block's edge takes to the recomposed paused frame.
//
// A timing program rather than Google Benchmark: playback and the makers run on the clock.
// The recording is any folder, for the figures a 10-minute 1920 × 1080 demo:
//   build/bin/spulwerk-cli demo /tmp/ten --seconds 600
//   taskset -c 0,1 build/bench/timeline_bench /tmp/ten make
//   taskset -c 0,1 build/bench/timeline_bench /tmp/ten playback [seconds]
//   taskset -c 0,1 build/bench/timeline_bench /tmp/ten repaint
//   taskset -c 0,1 build/bench/timeline_bench /tmp/ten zoomdrag
//   taskset -c 0,1 build/bench/timeline_bench /tmp/ten detail      (exact pictures, zoomed in)
// The preview is composed at the editor's preview size (942 × 439 in a 1320 × 820 window;
// SPULWERK_TIMELINE_BENCH_VIEW=WxH changes it). Widgets are drawn on Qt's offscreen platform.
#include "StudioBenchSupport.h"
#include "base/HostClock.h"
#include "base/MainThread.h"
#include "editor/TimelineView.h"
#include "preview/PreviewPlayer.h"
#include "render/Composition.h"
#include "studio/EditSession.h"
#include "studio/TimelineMedia.h"
#include "studio/TimelineModel.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace spulwerk;
using namespace spulwerk::bench;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Resident memory of the process, bytes.
double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

struct Editor {
    std::shared_ptr<Composition> composition;
    PlayerPort port;
    std::unique_ptr<EditSession> session;
    int viewWidth = 942, viewHeight = 439;

    explicit Editor(const std::filesystem::path& folder) {
        composition = std::make_shared<Composition>(folder, 2560, 1440);
        composition->setRebuildMode(Composition::RebuildMode::inBackground);
        if (const char* view = std::getenv("SPULWERK_TIMELINE_BENCH_VIEW"))
            std::sscanf(view, "%dx%d", &viewWidth, &viewHeight);
        port.player.setViewSize(viewWidth, viewHeight);
        port.player.replaceCurrentItem(std::make_shared<PlayerItem>(composition->makePlayerItem()));
        session = std::make_unique<EditSession>(composition, &port);
    }
};

// Waits in the event loop until the makers are done; returns the times each part completed.
struct Completion {
    double strip = -1, system = -1, microphone = -1;
};
Completion waitUntilMade(TimelineMedia& media, double start, double limit = 600) {
    Completion done;
    media.onUpdate = [&] {
        const double now = hostClockSeconds() - start;
        if (done.strip < 0 && media.strip().complete)
            done.strip = now;
        if (done.system < 0 && media.systemAudio().complete)
            done.system = now;
        if (done.microphone < 0 && media.microphone().complete)
            done.microphone = now;
    };
    while (!media.complete() && hostClockSeconds() - start < limit)
        runLoopFor(20);
    media.onUpdate = nullptr;
    return done;
}

int make(const std::filesystem::path& folder) {
    Editor editor(folder);
    runLoopFor(500);
    const double before = residentBytes();
    const double startCpu = cpuSeconds();
    const double start = hostClockSeconds();
    TimelineMedia media(*editor.composition, mainThreadDeliver());
    // The first picture of the strip: when the strip starts to show.
    double firstPicture = -1;
    const Completion done = [&] {
        Completion result;
        media.onUpdate = [&] {
            const double now = hostClockSeconds() - start;
            if (firstPicture < 0 && !media.strip().pictures.empty())
                firstPicture = now;
            if (result.strip < 0 && media.strip().complete)
                result.strip = now;
            if (result.system < 0 && media.systemAudio().complete)
                result.system = now;
            if (result.microphone < 0 && media.microphone().complete)
                result.microphone = now;
        };
        while (!media.complete() && hostClockSeconds() - start < 600)
            runLoopFor(20);
        media.onUpdate = nullptr;
        return result;
    }();
    const double wall = hostClockSeconds() - start;
    const double cpu = cpuSeconds() - startCpu;
    const double after = residentBytes();
    const CaptureInfo& info = editor.composition->info();
    std::printf("%.0f s %dx%d: first picture after %.2f s, strip of %zu pictures (%dx%d) "
                "complete after %.2f s, system audio waveform after %.2f s, microphone after "
                "%.2f s; all %.2f s wall, %.2f s CPU; strip and waveforms hold %.2f MB, "
                "resident memory grew by %.1f MB\n",
                info.duration, static_cast<int>(info.pixelWidth),
                static_cast<int>(info.pixelHeight), firstPicture, media.strip().pictures.size(),
                media.strip().pictureWidth, media.strip().pictureHeight, done.strip, done.system,
                done.microphone, wall, cpu, static_cast<double>(media.memoryBytes()) / 1e6,
                (after - before) / 1e6);
    return 0;
}

// Zoomed in to 10 s and to 1 s across 942 pixels (12 pictures), somewhere in the middle: the
// time until the exact pictures between the key frames are there.
int detail(const std::filesystem::path& folder) {
    Editor editor(folder);
    runLoopFor(500);
    TimelineMedia media(*editor.composition, mainThreadDeliver());
    waitUntilMade(media, hostClockSeconds());
    const CaptureInfo& info = editor.composition->info();
    const double aspect =
        static_cast<double>(info.pixelWidth) / static_cast<double>(info.pixelHeight);
    for (double across : {10.0, 1.0}) {
        const double from = info.duration * 0.4;
        const double spacing = across * (44 * aspect) / (942 - 24);
        const size_t before = media.strip().pictures.size();
        const double start = hostClockSeconds();
        media.showDetail(from, from + across, spacing);
        // Done once nothing new came for a second (or after a minute).
        double lastNew = start;
        size_t count = before;
        while (hostClockSeconds() - lastNew < 1 && hostClockSeconds() - start < 60) {
            runLoopFor(10);
            if (media.strip().pictures.size() != count) {
                count = media.strip().pictures.size();
                lastNew = hostClockSeconds();
            }
        }
        std::printf("%.0f s across: %zu exact pictures every %.3f s after %.2f s\n", across,
                    count - before, spacing, lastNew - start);
    }
    return 0;
}

int playback(const std::filesystem::path& folder, double seconds) {
    Editor editor(folder);
    editor.port.player.seek(1);
    runLoopFor(1000);
    auto play = [&](const char* what, TimelineMedia* media, double start) {
        editor.port.player.resetStatistics();
        const double from = hostClockSeconds();
        editor.port.player.play();
        double madeAfter = -1;
        while (hostClockSeconds() - from < seconds) {
            runLoopFor(20);
            if (media && madeAfter < 0 && media->complete())
                madeAfter = hostClockSeconds() - start;
        }
        editor.port.player.pause();
        const double wall = hostClockSeconds() - from;
        const PreviewStatistics s = editor.port.player.statistics();
        std::printf("%s: presented %.2f fps of %lld (%lld frames in %.1f s), skipped %lld, late "
                    "%lld, max lag %.1f ms",
                    what, static_cast<double>(s.presentedFrames) / wall,
                    static_cast<long long>(editor.composition->info().fps),
                    static_cast<long long>(s.presentedFrames), wall,
                    static_cast<long long>(s.skippedFrames), static_cast<long long>(s.lateFrames),
                    1000 * s.maxClockLag);
        if (media)
            std::printf("; strip and waveforms %s",
                        madeAfter >= 0
                            ? ("complete after " + std::to_string(madeAfter) + " s").c_str()
                            : "not complete yet");
        std::printf("\n");
        editor.port.player.seek(1);
        runLoopFor(1000);
    };
    play("playback alone", nullptr, 0);
    {
        const double start = hostClockSeconds();
        TimelineMedia media(*editor.composition, mainThreadDeliver());
        play("playback while the strip and waveforms are made", &media, start);
    }
    return 0;
}

ProjectSettings laidOut(double duration) {
    ProjectSettings s;
    s.trimStart = duration * 0.02;
    s.trimEnd = duration * 0.95;
    s.cuts = {{duration * 0.2, duration * 0.25}, {duration * 0.6, duration * 0.62}};
    std::vector<ZoomSpec> zooms;
    for (double t = 5; t + 4 < duration; t += duration / 12)
        zooms.push_back({t, t + 3, 1.8, {{t + 0.7, 0.4, 0.4}}});
    s.zooms = zooms;
    return s;
}

int repaint(const std::filesystem::path& folder) {
    Editor editor(folder);
    const CaptureInfo& info = editor.composition->info();
    editor.session->restore(laidOut(info.duration));
    TimelineMedia media(*editor.composition, mainThreadDeliver());
    waitUntilMade(media, hostClockSeconds());
    TimelineModel model(*editor.session, info.systemAudio, info.microphone);
    TimelineView view(model, *editor.session);
    view.setMedia(&media);
    view.resize(942, view.height());
    model.setWidth(942);
    model.setPlayhead(info.duration / 3);
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    auto measure = [&](const char* what) {
        // The first paints load the font and fill the glyph cache.
        for (int i = 0; i < 20; ++i)
            view.render(&target);
        std::vector<double> times;
        for (int i = 0; i < 300; ++i) {
            target.fill(Qt::black);
            const double start = hostClockSeconds();
            view.render(&target);
            times.push_back(hostClockSeconds() - start);
        }
        std::printf("repaint %dx%d, %s: median %.3f ms, 99th percentile %.3f ms, worst %.3f ms\n",
                    view.width(), view.height(), what, 1000 * percentile(times, 0.5),
                    1000 * percentile(times, 0.99), 1000 * percentile(times, 1.0));
    };
    measure("the whole recording");
    model.zoomAround(471, 40);
    measure("zoomed in 40 times");
    model.zoomAround(471, 1e6);
    measure("zoomed in fully (1 s across)");
    const char* shot = std::getenv("SPULWERK_TIMELINE_BENCH_PNG");
    if (shot && *shot) {
        model.zoomAround(471, 1e-9);
        view.render(&target);
        target.save(QString::fromUtf8(shot));
    }
    return 0;
}

int zoomDrag(const std::filesystem::path& folder) {
    Editor editor(folder);
    const CaptureInfo& info = editor.composition->info();
    ProjectSettings s;
    s.zooms =
        std::vector<ZoomSpec>{{10, 14, 1.8, {{10.7, 0.3, 0.3}}}, {40, 44, 1.8, {{40.7, 0.6, 0.6}}}};
    editor.session->restore(s);
    TimelineModel model(*editor.session, info.systemAudio, info.microphone);
    model.setWidth(942);
    // Zoomed in to 30 s across, the playhead in the first zoom's hold, paused.
    model.zoomAround(model.xForTime(12), info.duration / 30);
    const double playhead = 13.5;
    editor.port.player.seek(playhead);
    model.setPlayhead(playhead);
    runLoopFor(1500);

    // Frames presented after the state of the latest change is installed: observed before the
    // player observes it, so that the count is taken before the player can recompose.
    std::mutex noticeMutex;
    int64_t framesAtNotice = -1;
    const Composition::StateObserverToken token = editor.composition->observeState([&] {
        std::lock_guard lock(noticeMutex);
        framesAtNotice = editor.port.count();
    });
    const int64_t savesBefore = editor.session->savesWritten();
    const double y = model.zoomBand().top + model.zoomBand().height / 2;
    double x = model.xForTime(14);
    model.press(x, y);
    std::vector<double> toFrame, blocked;
    constexpr int steps = 30;
    for (int i = 1; i <= steps; ++i) {
        // Back and forth over the playhead's time, so that the picture changes each step.
        x += (i <= steps / 2 ? -4.0 : 4.0);
        {
            std::lock_guard lock(noticeMutex);
            framesAtNotice = -1;
        }
        const double start = hostClockSeconds();
        model.move(x, y);
        blocked.push_back(hostClockSeconds() - start);
        for (;;) {
            int64_t notice = 0;
            {
                std::lock_guard lock(noticeMutex);
                notice = framesAtNotice;
            }
            if ((notice >= 0 && editor.port.count() > notice) || hostClockSeconds() - start > 5)
                break;
            QTimer::singleShot(100, [] {});
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        toFrame.push_back(hostClockSeconds() - start);
        runLoopFor(std::max(0, 50 - static_cast<int>(1000 * (hostClockSeconds() - start))));
    }
    model.release(x, y);
    runLoopFor(1500); // the delayed save
    std::printf("zoom edge drag, %d moves 50 ms apart, paused at %.1f s, preview %dx%d: move to "
                "recomposed frame median %.1f ms, 90th percentile %.1f ms, worst %.1f ms; main "
                "thread per move median %.2f ms; undo steps %zu, project.json writes %lld\n",
                steps, playhead, editor.viewWidth, editor.viewHeight,
                1000 * percentile(toFrame, 0.5), 1000 * percentile(toFrame, 0.9),
                1000 * percentile(toFrame, 1.0), 1000 * percentile(blocked, 0.5),
                editor.session->undoStack().size(),
                static_cast<long long>(editor.session->savesWritten() - savesBefore));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: timeline_bench FOLDER make|playback [s]|repaint|zoomdrag|detail\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::string what = argv[2];
    if (what == "make")
        return make(folder);
    if (what == "playback")
        return playback(folder, argc > 3 ? std::atof(argv[3]) : 30);
    if (what == "repaint")
        return repaint(folder);
    if (what == "zoomdrag")
        return zoomDrag(folder);
    if (what == "detail")
        return detail(folder);
    std::fprintf(stderr, "unknown: %s\n", what.c_str());
    return 2;
}
