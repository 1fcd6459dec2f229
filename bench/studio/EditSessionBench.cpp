// A slider drag through the edit session as the editor makes it, on the real preview player
// paused on a 2560 × 1440 canvas: from each control report to the presented frame of its
// look, the main thread's share of that, and what the drag leaves behind (undo steps and
// project.json writes). Pin with taskset for the core count:
//   taskset -c 0-3 build/bench/studio_edit_bench [padding|corner]
// The recording (10 s, 1920 × 1080, 60 fps) is made once under the temporary folder.
#include "StudioBenchSupport.h"
#include "base/HostClock.h"
#include "demo/DemoRecording.h"
#include "preview/PreviewPlayer.h"
#include "render/Composition.h"
#include "studio/EditSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace spulwerk;
using namespace spulwerk::bench;

std::filesystem::path recording() {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "spulwerk-edit-bench";
    if (std::filesystem::exists(folder / "capture.json"))
        return folder;
    std::filesystem::remove_all(folder);
    DemoOptions options;
    options.encoder = VideoEncoder::libx264;
    std::fprintf(stderr, "writing %s ...\n", folder.c_str());
    if (Result<void> written = writeDemoRecording(folder, options); !written) {
        std::fprintf(stderr, "%s\n", written.error().message.c_str());
        std::exit(1);
    }
    return folder;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string which = argc > 1 ? argv[1] : "padding";
    const SettingControl control =
        which == "corner" ? SettingControl::cornerRadius : SettingControl::padding;

    auto composition = std::make_shared<Composition>(recording(), 2560, 1440);
    composition->setRebuildMode(Composition::RebuildMode::inBackground);
    PlayerPort port;

    // Frames presented after the state of the latest change is installed. Observed before the
    // player observes it, so that the count is taken before the player can recompose.
    std::mutex noticeMutex;
    int64_t framesAtNotice = -1;
    double noticeAt = 0;
    const Composition::StateObserverToken token = composition->observeState([&] {
        std::lock_guard lock(noticeMutex);
        framesAtNotice = port.count();
        noticeAt = hostClockSeconds();
    });

    port.player.replaceCurrentItem(std::make_shared<PlayerItem>(composition->makePlayerItem()));
    port.player.seek(4.0);
    runLoopFor(1000);

    EditSession session(composition, &port);
    std::vector<double> toFrame, toState, blocked;
    constexpr int reports = 30; // a three-second drag, a report every 0.1 s
    for (int i = 1; i <= reports; ++i) {
        {
            std::lock_guard lock(noticeMutex);
            framesAtNotice = -1;
        }
        const double value = control == SettingControl::padding ? 0.01 + 0.004 * i : 4.0 + i;
        const double start = hostClockSeconds();
        session.settingChanged(control, value);
        blocked.push_back(hostClockSeconds() - start);
        for (;;) {
            int64_t notice = 0;
            {
                std::lock_guard lock(noticeMutex);
                notice = framesAtNotice;
            }
            if (notice >= 0 && port.count() > notice)
                break;
            if (hostClockSeconds() - start > 5)
                break;
            // Each presented frame wakes the loop; the timer bounds a wait for nothing.
            QTimer::singleShot(100, [] {});
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        toFrame.push_back(hostClockSeconds() - start);
        {
            std::lock_guard lock(noticeMutex);
            toState.push_back(noticeAt - start);
        }
        runLoopFor(std::max(0, 100 - static_cast<int>(1000 * (hostClockSeconds() - start))));
    }
    runLoopFor(1500); // the delayed save
    std::printf("%s drag, %d reports 0.1 s apart, 2560x1440 paused: report to presented frame "
                "median %.1f ms, worst %.1f ms (its state installed after median %.1f ms); main "
                "thread per report median %.2f ms, worst %.2f ms; undo steps %zu, project.json "
                "writes %lld\n",
                which.c_str(), reports, 1000 * percentile(toFrame, 0.5),
                1000 * percentile(toFrame, 1.0), 1000 * percentile(toState, 0.5),
                1000 * percentile(blocked, 0.5), 1000 * percentile(blocked, 1.0),
                session.undoStack().size(), static_cast<long long>(session.savesWritten()));
    return 0;
}
