// One running audio capture (system audio, a microphone or a device's sound): 48 kHz float PCM
// in chunks, each stamped with the host-clock time its first frame was captured.
#pragma once

#include "base/Result.h"

#include <functional>
#include <string>

namespace spulwerk {

inline constexpr int kAudioCaptureSampleRate = 48000;

// A block of captured sound. The samples are interleaved (frames × channels floats, full scale
// ±1.0) and belong to the capture: they are valid only while the chunk handler runs.
struct AudioChunk {
    const float* samples = nullptr;
    int frames = 0;
    int channels = 0;
    int sampleRate = kAudioCaptureSampleRate;
    // Host clock (CLOCK_MONOTONIC seconds) at which the chunk's first frame was captured.
    double hostTime = 0;
};

// Contract:
// - start() and stop() are called from the owner's thread (any thread but the capture's own).
//   A capture is started at most once.
// - The chunk handler runs on the capture's own thread, which carries the name given to
//   start(), one chunk after the other, in capture order; the first may come before start()
//   has returned. It must return quickly (copy or hand
//   on the samples) and must not call start() or stop().
// - The error handler runs on the same thread, at most once per capture, when the capture ends
//   by itself (server gone, source removed). No chunk follows it. stop() never triggers it.
// - After stop() returns, neither handler runs again and the handlers have been released.
class AudioCapture {
public:
    using ChunkHandler = std::function<void(const AudioChunk&)>;
    using ErrorHandler = std::function<void(const Error&)>;

    virtual ~AudioCapture() = default;

    // Blocks until the source records or the start has failed. A failure carries a German
    // message (no sound server, source missing, stream refused) and leaves nothing running.
    virtual Result<void> start(const std::string& threadName, ChunkHandler onChunk,
                               ErrorHandler onError) = 0;

    // Harmless when never started or already stopped.
    virtual void stop() = 0;

    // The channel count of the delivered chunks; known once start() has succeeded.
    virtual int channels() const = 0;
};

} // namespace spulwerk
