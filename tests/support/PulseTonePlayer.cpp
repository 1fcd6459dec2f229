// A libpulse playback stream for the tests, on the backend's own connection helper.
#include "support/PulseTonePlayer.h"

#include "base/HostClock.h"
#include "platform/pulse/PulseConnection.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace spulwerk::test {

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;

void signalLoop(pa_stream*, size_t, void* connection) {
    static_cast<pulse::PulseConnection*>(connection)->signal();
}
void signalState(pa_stream*, void* connection) {
    static_cast<pulse::PulseConnection*>(connection)->signal();
}
void signalDone(pa_stream*, int, void* connection) {
    static_cast<pulse::PulseConnection*>(connection)->signal();
}

} // namespace

Result<double> playTone(const std::string& sinkName, const Tone& tone) {
    auto opened = pulse::PulseConnection::open("spw.test.tone");
    if (!opened)
        return opened.error();
    pulse::PulseConnection& c = *opened.value();
    pulse::PulseConnection::Lock lock(c);

    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, kChannels};
    pulse::StreamPtr stream(pa_stream_new(c.context(), "Testton", &spec, nullptr));
    pa_stream_set_state_callback(stream.get(), &signalState, &c);
    pa_stream_set_write_callback(stream.get(), &signalLoop, &c);
    pa_buffer_attr attr{};
    attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    // A quarter second ahead: a player that a busy machine keeps waiting must not run dry,
    // which would put a gap into the tone and move what follows it.
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(250 * PA_USEC_PER_MSEC, &spec));
    auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream.get(), sinkName.c_str(), &attr, flags, nullptr, nullptr) <
        0)
        return Error{"Wiedergabe: " + c.lastError()};
    while (pa_stream_get_state(stream.get()) == PA_STREAM_CREATING)
        pa_threaded_mainloop_wait(c.loop());
    if (pa_stream_get_state(stream.get()) != PA_STREAM_READY)
        return Error{"Wiedergabe: " + c.lastError()};

    const long onset = std::lround(tone.leadInSeconds * kRate);
    const long toneEnd = onset + std::lround(tone.durationSeconds * kRate);
    const long total = toneEnd + std::lround(tone.tailSeconds * kRate);
    long written = 0;
    double onsetHost = 0;
    std::vector<float> block;
    while (written < total) {
        size_t writable = pa_stream_writable_size(stream.get());
        if (writable == 0 || writable == static_cast<size_t>(-1)) {
            if (pa_stream_get_state(stream.get()) != PA_STREAM_READY)
                return Error{"Wiedergabe abgebrochen: " + c.lastError()};
            pa_threaded_mainloop_wait(c.loop());
            continue;
        }
        long frames = std::min<long>(total - written,
                                     static_cast<long>(writable / (sizeof(float) * kChannels)));
        block.assign(static_cast<size_t>(frames) * kChannels, 0.0f);
        for (long i = 0; i < frames; ++i) {
            long n = written + i;
            if (n < onset || n >= toneEnd)
                continue;
            double t = static_cast<double>(n - onset) / kRate;
            float v = tone.amplitude *
                      static_cast<float>(std::sin(2 * std::numbers::pi * tone.frequency * t));
            block[static_cast<size_t>(i) * 2] = block[static_cast<size_t>(i) * 2 + 1] = v;
        }
        pa_stream_write(stream.get(), block.data(), block.size() * sizeof(float), nullptr, 0,
                        PA_SEEK_RELATIVE);
        bool holdsOnset = written <= onset && onset < written + frames;
        written += frames;
        if (holdsOnset) {
            // The latency holds for the moment it is computed; one taken while the thread was
            // kept waiting between it and the host clock is measured again, and the tightest
            // of a few is taken.
            double widest = 1;
            for (int attempt = 0; attempt < 20 && widest > 0.0005; ++attempt) {
                pa_usec_t latency = 0;
                int negative = 0;
                const double before = hostClockSeconds();
                if (pa_stream_get_latency(stream.get(), &latency, &negative) < 0)
                    return Error{"Wiedergabe ohne Latenzangabe: " + c.lastError()};
                const double after = hostClockSeconds();
                if (after - before >= widest)
                    continue;
                widest = after - before;
                onsetHost = (before + after) / 2 + static_cast<double>(latency) / PA_USEC_PER_SEC -
                            static_cast<double>(written - onset) / kRate;
            }
        }
    }
    pa_operation* drain = pa_stream_drain(stream.get(), &signalDone, &c);
    c.wait(drain);
    pa_stream_disconnect(stream.get());
    return onsetHost;
}

} // namespace spulwerk::test
