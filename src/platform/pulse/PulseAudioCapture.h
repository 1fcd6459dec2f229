// One record stream from the sound server as an AudioCapture: 48 kHz float32, chunks of
// about 10 ms, each stamped on the host clock.
#pragma once

#include "platform/AudioCapture.h"
#include "platform/AudioSources.h"
#include "platform/pulse/AudioStampSmoother.h"
#include "platform/pulse/PulseConnection.h"

#include <memory>
#include <mutex>
#include <vector>

namespace spulwerk {

// Time stamps: when a chunk is peeked, pa_stream_get_latency() (with interpolated,
// automatically updated timing) gives the time from the capture at the source to the
// application's read position: the source's own latency plus everything captured but not
// yet dropped. Taken before the chunk is dropped, that is exactly the age of the chunk's
// first frame, so hostTime = now − latency. While no timing information has arrived yet the
// age is estimated as the last reported source latency plus everything still buffered.
//
// The stamps are then made continuous (AudioStampSmoother).
//
// Sources named explicitly are recorded with PA_STREAM_DONT_MOVE: when such a device goes
// away the capture fails instead of quietly recording another source. The defaults follow
// the server's rescue of streams to a new default.
class PulseAudioCapture final : public AudioCapture {
public:
    explicit PulseAudioCapture(AudioSourceRequest request);
    ~PulseAudioCapture() override;

    Result<void> start(const std::string& threadName, ChunkHandler onChunk,
                       ErrorHandler onError) override;
    void stop() override;
    int channels() const override;

private:
    static void streamStateChanged(pa_stream* stream, void* self);
    static void streamReadable(pa_stream* stream, size_t bytes, void* self);
    static void overflowed(pa_stream* stream, void* self);
    void deliverReadable();
    double firstFrameAge(int frames);
    // Loop thread: reports once, unless stop() is under way.
    void fail(Error error);
    void teardown();

    const AudioSourceRequest request_;

    std::mutex lifecycle_; // serialises start() and stop() against each other
    std::unique_ptr<pulse::PulseConnection> connection_;
    pulse::StreamPtr stream_;

    // The fields below are written before the stream connects and otherwise used only on
    // the loop thread or with the loop's lock held.
    std::string sourceName_;
    int channels_ = 0;
    ChunkHandler onChunk_;
    ErrorHandler onError_;
    bool armed_ = false; // the stream has been ready: failures go to onError_ from now on
    bool stopping_ = false;
    bool failed_ = false;
    std::vector<float> buffer_;
    AudioStampSmoother stamps_{kAudioCaptureSampleRate};
};

} // namespace spulwerk
