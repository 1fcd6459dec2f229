// The preview's sound output on the default sink of the sound server.
#pragma once

#include "platform/AudioPlayback.h"
#include "platform/pulse/PulseConnection.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace spulwerk {

class PulseAudioPlayback final : public AudioPlayback {
public:
    // Connects (never spawning a server) and opens a corked playback stream on the default sink
    // with about 60 ms of buffer. Fails with the connection's German message, or "Die
    // Tonausgabe kann nicht beginnen: …".
    static Result<std::unique_ptr<PulseAudioPlayback>> open(const std::string& threadName,
                                                            Pull pull, FailureHandler onFailure);
    ~PulseAudioPlayback() override;

    void setPlaying(bool playing) override;
    void restart(const std::function<void()>& reposition) override;
    double heardSeconds() const override;
    bool hasFailed() const override { return failed_.load(); }

private:
    PulseAudioPlayback() = default;
    static void writable(pa_stream* stream, size_t bytes, void* self);
    static void stateChanged(pa_stream* stream, void* self);
    void fail();

    std::unique_ptr<pulse::PulseConnection> connection_;
    pulse::StreamPtr stream_;
    Pull pull_;
    FailureHandler onFailure_;
    std::atomic<bool> failed_{false};
    // Loop lock held: frames written since the last restart, and the stream's write index then.
    int64_t framesWritten_ = 0;
    std::vector<float> silence_;
};

} // namespace spulwerk
