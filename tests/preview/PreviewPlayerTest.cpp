// The preview player on demo recordings: exact seeks read back through the frame counter,
// playback on the sound clock of a private sound server, the end, recomposing while paused,
// and the error once the composition is gone.
#include "preview/PreviewPlayer.h"
#include "base/HostClock.h"
#include "preview/PreviewTestRecording.h"
#include "support/PulseServerFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace spulwerk {
namespace {

using namespace std::chrono_literals;
using test::PreviewRecording;

// Collects what the player reports, for waiting on it from the test's thread.
struct PlayerEvents {
    std::mutex mutex;
    std::condition_variable changed;
    int frames = 0;
    int ends = 0;
    std::vector<Error> errors;

    void attach(PreviewPlayer& player) {
        player.setFrameHandler([this] { bump([this] { ++frames; }); });
        player.setEndHandler([this] { bump([this] { ++ends; }); });
        player.setErrorHandler([this](const Error& e) { bump([&] { errors.push_back(e); }); });
    }
    template <typename F> void bump(F change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }
    template <typename P> bool waitFor(P done, std::chrono::seconds limit = 20s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, done);
    }
};

// Seeks and waits for the completion; the frame then shown.
std::shared_ptr<const PreviewFrame> seekAndWait(PreviewPlayer& player, double time) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> finished;
    player.seek(time, [&](bool f) {
        std::lock_guard lock(mutex);
        finished = f;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, 20s, [&] { return finished.has_value(); }));
    EXPECT_TRUE(finished.value_or(false));
    return player.latestFrame();
}

class PreviewPlayerTest : public test::PulseServerFixture {};

TEST_F(PreviewPlayerTest, exactSeekShowsTheFrameOfTheRoundedTime) {
    PreviewRecording recording(test::previewDemo(3, 60));
    PreviewPlayer player;
    player.replaceCurrentItem(
        std::make_shared<PlayerItem>(recording.composition->makePlayerItem()));
    // Forwards, backwards across key frames, between two frames, and outside the recording.
    const std::pair<double, int> cases[] = {
        {1.5, 90}, {0.2, 12},  {2.991, 179}, {1.0083, 60}, {1.0084, 61},
        {0, 0},    {2.5, 150}, {7, 179},     {-2, 0},      {1.0 + 1.0 / 60, 61}};
    for (auto [time, expected] : cases) {
        std::shared_ptr<const PreviewFrame> frame = seekAndWait(player, time);
        ASSERT_TRUE(frame) << time;
        EXPECT_EQ(frame->frameIndex, expected) << time;
        EXPECT_EQ(test::frameNumberOf(*frame->image), expected) << time;
        EXPECT_DOUBLE_EQ(player.currentTime(), std::clamp(time, 0.0, 3.0)) << time;
    }
    EXPECT_EQ(player.rate(), 0);
}

// Seeks while playing, back into the frames just decoded, back across key frames and ahead
// within and across them: the seek's frame is the exact one, and playing goes on from it.
TEST_F(PreviewPlayerTest, aSeekWhilePlayingLandsOnTheExactFrameAndPlaysOn) {
    PreviewRecording recording(test::previewDemo(4, 60));
    PreviewPlayer player;
    struct Shown {
        int64_t index;
        int counter;
    };
    std::vector<Shown> shown;
    std::mutex mutex;
    std::condition_variable changed;
    player.setFrameHandler([&] {
        std::shared_ptr<const PreviewFrame> frame = player.latestFrame();
        std::lock_guard lock(mutex);
        shown.push_back({frame->frameIndex, test::frameNumberOf(*frame->image)});
        changed.notify_all();
    });
    player.replaceCurrentItem(
        std::make_shared<PlayerItem>(recording.composition->makePlayerItem()));
    seekAndWait(player, 0.5);
    player.play();
    const std::pair<double, int> cases[] = {{0.55, 33}, {0.2, 12},  {1.0 + 1.0 / 60, 61},
                                            {1.6, 96},  {2.9, 174}, {2.95, 177},
                                            {1.3, 78},  {3.5, 210}};
    for (auto [time, expected] : cases) {
        {
            std::unique_lock lock(mutex);
            const size_t before = shown.size();
            ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return shown.size() >= before + 3; }));
        }
        std::optional<Shown> landed;
        std::optional<bool> finished;
        player.seek(time, [&](bool f) {
            std::shared_ptr<const PreviewFrame> frame = player.latestFrame();
            std::lock_guard lock(mutex);
            finished = f;
            landed = Shown{frame->frameIndex, test::frameNumberOf(*frame->image)};
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return finished.has_value(); })) << time;
        EXPECT_TRUE(*finished) << time;
        EXPECT_EQ(landed->index, expected) << time;
        EXPECT_EQ(landed->counter, expected) << time;
        // The frames after it follow on from it, each the one its index names.
        size_t at = shown.size();
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return shown.size() >= at + 3; })) << time;
        int64_t previous = landed->index;
        for (size_t i = at; i < shown.size(); ++i) {
            EXPECT_GT(shown[i].index, previous) << time;
            EXPECT_EQ(shown[i].counter, shown[i].index) << time;
            previous = shown[i].index;
        }
    }
    player.pause();
    EXPECT_EQ(player.clock(), PreviewClock::audio);
}

// A thread that sleeps 2 ms at a time and records how late it wakes: a machine too busy to
// run it on time is too busy to present every frame on time.
class StarvationProbe {
public:
    StarvationProbe()
        : thread_([this] {
              while (!stop_) {
                  const double before = hostClockSeconds();
                  std::this_thread::sleep_for(2ms);
                  const double late = hostClockSeconds() - before - 0.002;
                  double seen = worst_.load();
                  while (late > seen && !worst_.compare_exchange_weak(seen, late)) {
                  }
              }
          }) {}
    ~StarvationProbe() {
        stop_ = true;
        thread_.join();
    }
    double worstOversleep() const { return worst_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<double> worst_{0};
    std::thread thread_;
};

TEST_F(PreviewPlayerTest, playbackFollowsTheSoundClockAndPausesAtTheEnd) {
    PreviewRecording recording(test::previewDemo(2, 60));
    PreviewPlayer player;
    PlayerEvents events;
    events.attach(player);
    struct Shown {
        int64_t index;
        int counter;
        double clock;
    };
    std::vector<Shown> shown;
    std::mutex shownMutex;
    player.setFrameHandler([&] {
        std::shared_ptr<const PreviewFrame> frame = player.latestFrame();
        const double clock = player.currentTime();
        {
            std::lock_guard lock(shownMutex);
            shown.push_back({frame->frameIndex, test::frameNumberOf(*frame->image), clock});
        }
        events.bump([&] { ++events.frames; });
    });
    std::vector<double> observed;
    player.addPeriodicTimeObserver(0.25, [&](double t) {
        std::lock_guard lock(shownMutex);
        observed.push_back(t);
    });
    player.replaceCurrentItem(
        std::make_shared<PlayerItem>(recording.composition->makePlayerItem()));
    seekAndWait(player, 0);
    player.resetStatistics();
    {
        std::lock_guard lock(shownMutex);
        shown.clear();
        observed.clear();
    }

    StarvationProbe probe;
    player.play();
    ASSERT_TRUE(events.waitFor([&] { return events.frames > 10; }));
    EXPECT_EQ(player.clock(), PreviewClock::audio);
    ASSERT_TRUE(events.waitFor([&] { return events.ends == 1; }));
    std::this_thread::sleep_for(100ms);

    EXPECT_EQ(events.ends, 1);
    EXPECT_EQ(player.rate(), 0);
    EXPECT_DOUBLE_EQ(player.currentTime(), 2.0);
    const PreviewStatistics stats = player.statistics();
    std::lock_guard lock(shownMutex);
    ASSERT_GT(shown.size(), 30u);
    const double frameDuration = 1.0 / 60;
    int behind = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        const Shown& s = shown[i];
        EXPECT_EQ(s.counter, s.index) << i;
        // Never ahead of the clock; more than a frame behind only when late.
        EXPECT_GE(s.clock, s.index * frameDuration - 0.001) << i;
        if (s.clock > (s.index + 1) * frameDuration)
            ++behind;
        if (i > 0) {
            EXPECT_GT(s.index, shown[i - 1].index) << "frame shown twice in a row at " << i;
        }
    }
    EXPECT_EQ(shown.back().index, 119);
    // The periodic observer: every quarter second of playing, then once at the end.
    EXPECT_GE(observed.size(), 6u);
    EXPECT_DOUBLE_EQ(observed.back(), 2.0);

    const bool starved = stats.starvedFrames > 0 || probe.worstOversleep() > frameDuration / 2;
    if (!starved) {
        EXPECT_EQ(stats.skippedFrames, 0) << "repeats without starvation";
        EXPECT_EQ(stats.lateFrames, 0);
        EXPECT_EQ(behind, 0);
        EXPECT_EQ(static_cast<int64_t>(shown.size()), 120 - shown.front().index);
    } else {
        std::printf("starved run (worst oversleep %.1f ms, %lld starved frames): %lld skipped\n",
                    probe.worstOversleep() * 1000, static_cast<long long>(stats.starvedFrames),
                    static_cast<long long>(stats.skippedFrames));
    }
}

// The editor's two ways: a new video composition after the change, or nothing but the
// composition's own notice once a background rebuild has installed the new state.
class PausedRecompose : public test::PulseServerFixture,
                        public ::testing::WithParamInterface<bool> {};

TEST_P(PausedRecompose, aSettingsChangeComposesThePausedFrameAgain) {
    const bool inBackground = GetParam();
    PreviewRecording recording(test::previewDemo(1, 30));
    if (inBackground)
        recording.composition->setRebuildMode(Composition::RebuildMode::inBackground);
    PreviewPlayer player;
    PlayerEvents events;
    events.attach(player);
    player.replaceCurrentItem(
        std::make_shared<PlayerItem>(recording.composition->makePlayerItem()));
    std::shared_ptr<const PreviewFrame> before = seekAndWait(player, 0.5);
    ASSERT_TRUE(before);
    const uint32_t oldCorner = before->image->view().pixels(0)[0];
    const int framesBefore = events.frames;

    ProjectSettings settings = recording.composition->settings();
    settings.padding = 0.1;
    settings.backgroundRed = 1;
    settings.backgroundGreen = 0;
    settings.backgroundBlue = 0;
    recording.composition->setSettings(settings);
    if (!inBackground)
        player.setVideoComposition(recording.composition->makeVideoComposition());
    auto redCorner = [&] {
        std::shared_ptr<const PreviewFrame> frame = player.latestFrame();
        return ((frame->image->view().pixels(0)[0] >> 16) & 0xff) > 200;
    };
    ASSERT_TRUE(events.waitFor([&] { return events.frames > framesBefore && redCorner(); }));

    std::shared_ptr<const PreviewFrame> after = player.latestFrame();
    EXPECT_EQ(after->frameIndex, before->frameIndex);
    EXPECT_NE(oldCorner, after->image->view().pixels(0)[0]);
    EXPECT_EQ(player.rate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rebuilds, PausedRecompose, ::testing::Bool(), [](const auto& param) {
    return param.param ? "inBackground" : "onCallingThread";
});

TEST_F(PreviewPlayerTest, framesFailOnceTheCompositionIsReleased) {
    PreviewRecording recording(test::previewDemo(1, 30));
    PreviewPlayer player;
    PlayerEvents events;
    events.attach(player);
    player.replaceCurrentItem(
        std::make_shared<PlayerItem>(recording.composition->makePlayerItem()));
    ASSERT_TRUE(seekAndWait(player, 0.3));
    recording.composition.reset();
    seekAndWait(player, 0.6);
    ASSERT_TRUE(events.waitFor([&] { return !events.errors.empty(); }));
    EXPECT_EQ(events.errors[0].message, "Vorschaubild konnte nicht gebaut werden.");
    EXPECT_EQ(player.latestFrame()->frameIndex, 9) << "the last good frame stays";
}

TEST(PreviewPlayerWithoutSound, theHostClockLeadsWithoutASoundServer) {
    setenv("PULSE_SERVER", "unix:/nonexistent/spulwerk-no-server", 1);
    PreviewRecording recording(test::previewDemo(0.5, 30));
    PreviewPlayer player;
    PlayerEvents events;
    events.attach(player);
    player.replaceCurrentItem(
        std::make_shared<PlayerItem>(recording.composition->makePlayerItem()));
    player.play();
    ASSERT_TRUE(events.waitFor([&] { return events.ends == 1; }));
    EXPECT_EQ(player.clock(), PreviewClock::host);
    EXPECT_GT(events.frames, 5);
    EXPECT_DOUBLE_EQ(player.currentTime(), 0.5);
}

} // namespace
} // namespace spulwerk
