// Captures from the test's own PulseAudio server: a tone played into a sink must come back
// at the time and the level it was played, from the right source, and the capture's ends
// (failed starts, lost server, removed source, stop) must behave as the contract says.
#include "base/HostClock.h"
#include "platform/pulse/PulseAudioSources.h"
#include "support/PulseServerFixture.h"
#include "support/PulseTonePlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace spulwerk {
namespace {

using test::PulseServer;
using namespace std::chrono_literals;

// Everything a capture delivered, for inspection after it stopped.
class Recorded {
public:
    AudioCapture::ChunkHandler chunks() {
        return [this](const AudioChunk& chunk) {
            std::lock_guard lock(mutex_);
            if (!errors_.empty())
                ++chunksAfterError_;
            channels_ = chunk.channels;
            chunkTimes_.push_back({chunk.hostTime, chunk.frames});
            samples_.insert(samples_.end(), chunk.samples,
                            chunk.samples + static_cast<size_t>(chunk.frames) * chunk.channels);
            changed_.notify_all();
        };
    }
    AudioCapture::ErrorHandler errors() {
        return [this](const Error& error) {
            std::lock_guard lock(mutex_);
            errors_.push_back(error);
            changed_.notify_all();
        };
    }

    bool waitForError(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return !errors_.empty(); });
    }
    bool waitForChunk(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return !chunkTimes_.empty(); });
    }

    // Host time of the first frame whose first channel exceeds the threshold.
    std::optional<double> firstAbove(float threshold) const {
        size_t frame = 0;
        for (const auto& [hostTime, frames] : chunkTimes_) {
            for (int i = 0; i < frames; ++i, ++frame)
                if (std::fabs(samples_[frame * static_cast<size_t>(channels_)]) > threshold)
                    return hostTime + static_cast<double>(i) / kAudioCaptureSampleRate;
        }
        return std::nullopt;
    }

    // RMS of the first channel over [from, to) on the host clock.
    double rms(double from, double to) const {
        double sum = 0;
        long count = 0;
        size_t frame = 0;
        for (const auto& [hostTime, frames] : chunkTimes_) {
            for (int i = 0; i < frames; ++i, ++frame) {
                double t = hostTime + static_cast<double>(i) / kAudioCaptureSampleRate;
                if (t < from || t >= to)
                    continue;
                double v = samples_[frame * static_cast<size_t>(channels_)];
                sum += v * v;
                ++count;
            }
        }
        return count ? std::sqrt(sum / static_cast<double>(count)) : 0;
    }

    float peak() const {
        float p = 0;
        for (float v : samples_)
            p = std::max(p, std::fabs(v));
        return p;
    }

    // The largest disagreement between a chunk's stamp and the end of the chunk before it.
    double worstStampJump() const {
        double worst = 0;
        for (size_t i = 1; i < chunkTimes_.size(); ++i) {
            double expected =
                chunkTimes_[i - 1].first +
                static_cast<double>(chunkTimes_[i - 1].second) / kAudioCaptureSampleRate;
            worst = std::max(worst, std::fabs(chunkTimes_[i].first - expected));
        }
        return worst;
    }

    int channels() const { return channels_; }
    std::vector<Error> errorList() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    int chunksAfterError() const {
        std::lock_guard lock(mutex_);
        return chunksAfterError_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<double, int>> chunkTimes_;
    std::vector<float> samples_;
    std::vector<Error> errors_;
    int channels_ = 0;
    int chunksAfterError_ = 0;
};

class PulseAudioCaptureTest : public test::PulseServerFixture {
protected:
    PulseAudioSources sources;
};

constexpr AudioSourceRequest kSystemAudio{AudioSourceKind::systemAudio, "", 2};
const AudioSourceRequest kMicrophone{AudioSourceKind::microphone, "", 0};

TEST_F(PulseAudioCaptureTest, SystemAudioCarriesTheToneAtItsTimeAndLevel) {
    auto capture = sources.makeCapture(kSystemAudio);
    Recorded recorded;
    Result<void> started = capture->start("spw.test.system", recorded.chunks(), recorded.errors());
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(capture->channels(), 2);

    test::Tone tone;
    Result<double> onset = test::playTone(PulseServer::kSystemSink, tone);
    ASSERT_TRUE(onset) << onset.error().message;
    std::this_thread::sleep_for(100ms);
    capture->stop();

    std::optional<double> heard = recorded.firstAbove(tone.amplitude / 2);
    ASSERT_TRUE(heard) << "the tone never reached the monitor";
    EXPECT_NEAR(*heard, onset.value(), 0.02);
    EXPECT_NEAR(recorded.rms(*heard + 0.1, *heard + 0.4), tone.amplitude / std::sqrt(2.0), 0.02);
    EXPECT_EQ(recorded.channels(), 2);
    // Stamps that wander between chunks would tear gaps or overlaps into the movie's track.
    EXPECT_LT(recorded.worstStampJump(), 0.001);
    EXPECT_TRUE(recorded.errorList().empty());
}

TEST_F(PulseAudioCaptureTest, MicrophoneIsTheDefaultSourceWithItsOwnChannels) {
    auto microphone = sources.makeCapture(kMicrophone);
    auto system = sources.makeCapture(kSystemAudio);
    Recorded mic, sys;
    ASSERT_TRUE(microphone->start("spw.test.mic", mic.chunks(), mic.errors()));
    ASSERT_TRUE(system->start("spw.test.system", sys.chunks(), sys.errors()));
    EXPECT_EQ(microphone->channels(), 1);

    test::Tone tone;
    Result<double> onset = test::playTone(PulseServer::kMicSink, tone);
    ASSERT_TRUE(onset) << onset.error().message;
    std::this_thread::sleep_for(100ms);
    microphone->stop();
    system->stop();

    std::optional<double> heard = mic.firstAbove(tone.amplitude / 2);
    ASSERT_TRUE(heard) << "the tone never reached the microphone";
    EXPECT_NEAR(*heard, onset.value(), 0.02);
    EXPECT_EQ(mic.channels(), 1);
    EXPECT_NEAR(mic.rms(*heard + 0.1, *heard + 0.4), tone.amplitude / std::sqrt(2.0), 0.02);
    EXPECT_LT(sys.peak(), 0.01f) << "the microphone's sound leaked into the system audio";
}

TEST_F(PulseAudioCaptureTest, StartAndStopAreSafeInAnyOrder) {
    auto capture = sources.makeCapture(kSystemAudio);
    capture->stop(); // before start
    Recorded recorded;
    ASSERT_TRUE(capture->start("spw.test.system", recorded.chunks(), recorded.errors()));
    Result<void> again = capture->start("spw.test.system", recorded.chunks(), recorded.errors());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Die Tonaufnahme wurde bereits gestartet.");
    EXPECT_TRUE(recorded.waitForChunk(10s)) << "the running capture delivered nothing";
    capture->stop();
    capture->stop();
    EXPECT_TRUE(recorded.errorList().empty()) << "stop() must not report an error";
}

struct StartFailure {
    const char* label;
    bool serverRuns;
    std::vector<std::string> pactl;
    AudioSourceRequest request;
    std::string messageStart;
};
void PrintTo(const StartFailure& c, std::ostream* os) {
    *os << c.label;
}

class PulseAudioStartFailureTest : public ::testing::TestWithParam<StartFailure> {
protected:
    PulseServer server;
};

TEST_P(PulseAudioStartFailureTest, FailsWithAGermanMessageAndLeavesNothingRunning) {
    const StartFailure& c = GetParam();
    std::string why;
    if (c.serverRuns) {
        ASSERT_TRUE(server.start(&why)) << why;
    }
    if (!c.pactl.empty()) {
        ASSERT_EQ(server.pactl(c.pactl), 0);
    }

    PulseAudioSources sources;
    auto capture = sources.makeCapture(c.request);
    Recorded recorded;
    Result<void> started = capture->start("spw.test.fail", recorded.chunks(), recorded.errors());
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().message.starts_with(c.messageStart)) << started.error().message;
    capture->stop();
    EXPECT_TRUE(recorded.errorList().empty()) << "a failed start reports through its result";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseAudioStartFailureTest,
    ::testing::Values(StartFailure{"missingSource",
                                   true,
                                   {},
                                   {AudioSourceKind::named, "spw_missing", 0},
                                   "Die Tonquelle „spw_missing“ wurde nicht gefunden."},
                      StartFailure{"noServer",
                                   false,
                                   {},
                                   {AudioSourceKind::systemAudio, "", 2},
                                   "Der Tonserver (PulseAudio) ist nicht erreichbar: "},
                      StartFailure{"noMicrophone",
                                   true,
                                   {"set-default-source", "spw_sink.monitor"},
                                   {AudioSourceKind::microphone, "", 0},
                                   "Es wurde kein Mikrofon gefunden."}),
    [](const ::testing::TestParamInfo<StartFailure>& p) { return p.param.label; });

struct RuntimeFailure {
    const char* label;
    AudioSourceRequest request;
    bool killServer; // else unload the microphone's remap module
    std::string message;
};
void PrintTo(const RuntimeFailure& c, std::ostream* os) {
    *os << c.label;
}

class PulseAudioRuntimeFailureTest : public test::PulseServerFixture,
                                     public ::testing::WithParamInterface<RuntimeFailure> {};

TEST_P(PulseAudioRuntimeFailureTest, ReportsOnceAndDeliversNothingAfterwards) {
    const RuntimeFailure& c = GetParam();
    PulseAudioSources sources;
    auto capture = sources.makeCapture(c.request);
    Recorded recorded;
    ASSERT_TRUE(capture->start("spw.test.runtime", recorded.chunks(), recorded.errors()));
    std::this_thread::sleep_for(100ms);
    if (c.killServer) {
        server.stop();
    } else {
        ASSERT_EQ(server.pactl({"unload-module", "module-remap-source"}), 0);
    }

    ASSERT_TRUE(recorded.waitForError(5s));
    std::this_thread::sleep_for(200ms);
    std::vector<Error> errors = recorded.errorList();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, c.message);
    EXPECT_EQ(recorded.chunksAfterError(), 0);
    capture->stop();
    EXPECT_EQ(recorded.errorList().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseAudioRuntimeFailureTest,
    ::testing::Values(RuntimeFailure{"serverGone",
                                     {AudioSourceKind::systemAudio, "", 2},
                                     true,
                                     "Die Verbindung zum Tonserver (PulseAudio) ist abgebrochen."},
                      // A named device must not be swapped for another source when it disappears.
                      RuntimeFailure{"namedSourceRemoved",
                                     {AudioSourceKind::named, "spw_mic", 0},
                                     false,
                                     "Die Tonquelle „spw_mic“ ist nicht mehr verfügbar."}),
    [](const ::testing::TestParamInfo<RuntimeFailure>& p) { return p.param.label; });

} // namespace
} // namespace spulwerk
