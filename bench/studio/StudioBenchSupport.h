// What the studio benchmarks share: the editor's port over a real preview player, counting the
// frames it presents, and the main thread's event loop as the editor runs it.
#pragma once

#include "preview/PreviewPlayer.h"
#include "studio/EditSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace spulwerk::bench {

// Wakes the main thread's event loop from another thread, as the editor's frame notice does.
inline void wakeMainLoop() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

// The editor's port over the player, counting presented frames.
struct PlayerPort : PreviewPort {
    PreviewPlayer player{PreviewPlayer::Options{.sound = false}};
    std::mutex mutex;
    std::condition_variable presented;
    int64_t frames = 0;

    PlayerPort() {
        player.setFrameHandler([this] {
            {
                std::lock_guard lock(mutex);
                ++frames;
                presented.notify_all();
            }
            wakeMainLoop();
        });
    }
    bool isPlaying() const override { return player.rate() != 0; }
    void pause() override { player.pause(); }
    void setAudioMix(std::shared_ptr<const AudioMix> mix) override { player.setAudioMix(mix); }
    void setVideoComposition(std::shared_ptr<const VideoComposition> composition) override {
        player.setVideoComposition(composition);
    }
    void moveTo(double t) override { player.seek(t); }
    int64_t count() {
        std::lock_guard lock(mutex);
        return frames;
    }
};

inline double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// The main thread sleeps in its event loop as the editor's does: a loop that polls would take
// one of the two cores the figure is measured on.
inline void runLoopFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(std::max(milliseconds, 0), &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace spulwerk::bench
