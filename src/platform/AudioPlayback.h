// Sound output for the preview player: 48 kHz interleaved stereo float PCM pulled from the
// player, and the clock of what has been heard so far.
#pragma once

#include "base/Result.h"

#include <functional>
#include <memory>
#include <string>

namespace spulwerk {

// Contract:
// - All methods are called from the owner's threads (never from the pull callback); they are
//   safe to call from several threads at once.
// - The pull callback runs on the output's own thread and fills `frames` stereo frames of
//   `interleaved` (2 floats each, full scale ±1.0); it returns how many it wrote, the rest is
//   silence. It must not block for long and must not call the playback's methods.
// - The failure handler runs on the output's thread at most once, when the output ends by
//   itself (sound server gone); the pull callback is not called after it, and heardSeconds()
//   stops advancing.
// - A new output starts paused. After destruction no callback runs.
class AudioPlayback {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;
    using Pull = std::function<int(float* interleaved, int frames)>;
    using FailureHandler = std::function<void()>;

    virtual ~AudioPlayback() = default;

    // Paused output keeps what it has buffered and resumes with it.
    virtual void setPlaying(bool playing) = 0;
    // Drops everything pulled but not heard yet, runs `reposition` while no pull can run (so
    // that the pull source can be moved without a pull in between), and starts the clock over
    // at 0.
    virtual void restart(const std::function<void()>& reposition) = 0;
    // Seconds of pulled sound heard since the last restart (or the start): the audio clock.
    // It advances only while the sound is actually played.
    virtual double heardSeconds() const = 0;
    virtual bool hasFailed() const = 0;
};

} // namespace spulwerk
