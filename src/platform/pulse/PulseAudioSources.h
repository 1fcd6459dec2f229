// The PulseAudio (or PipeWire-Pulse) implementation of AudioSources.
#pragma once

#include "platform/AudioSources.h"

namespace spulwerk {

// Each call opens a short-lived connection of its own, so the object is cheap and can be
// shared between threads. The server is the one libpulse finds (PULSE_SERVER, else the
// user's runtime folder).
class PulseAudioSources final : public AudioSources {
public:
    Result<std::vector<AudioSourceInfo>> list() override;
    Result<AudioSourceInfo> resolve(const AudioSourceRequest& request) override;
    std::unique_ptr<AudioCapture> makeCapture(const AudioSourceRequest& request) override;
};

} // namespace spulwerk
