// The playback stream: pulls PCM whenever the server has room, and measures what was heard as
// what was written minus what is still on its way to the speaker.
#include "platform/pulse/PulseAudioPlayback.h"

#include <algorithm>
#include <cstring>

namespace spulwerk {

namespace {

constexpr pa_usec_t kBufferUsec = 60 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRequestUsec = 10 * PA_USEC_PER_MSEC;
constexpr size_t kFrameBytes = sizeof(float) * AudioPlayback::channels;

void waitFor(pulse::PulseConnection& connection, pa_operation* operation) {
    if (operation)
        connection.wait(operation);
}

void ignoreSuccess(pa_stream*, int, void* connection) {
    static_cast<pulse::PulseConnection*>(connection)->signal();
}

} // namespace

Result<std::unique_ptr<PulseAudioPlayback>>
PulseAudioPlayback::open(const std::string& threadName, Pull pull, FailureHandler onFailure) {
    auto connection = pulse::PulseConnection::open(threadName);
    if (!connection)
        return connection.error();
    std::unique_ptr<PulseAudioPlayback> self(new PulseAudioPlayback());
    self->connection_ = std::move(connection).value();
    self->pull_ = std::move(pull);
    self->onFailure_ = std::move(onFailure);

    pulse::PulseConnection& c = *self->connection_;
    pulse::PulseConnection::Lock lock(c);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, uint32_t{sampleRate}, uint8_t{channels}};
    pa_channel_map map{};
    pa_channel_map_init_stereo(&map);
    self->stream_.reset(pa_stream_new(c.context(), "Spulwerk-Vorschau", &spec, &map));
    auto refused = [&] {
        return Error{"Die Tonausgabe kann nicht beginnen: " + c.lastError()};
    };
    if (!self->stream_)
        return refused();
    pa_stream_set_state_callback(self->stream_.get(), &PulseAudioPlayback::stateChanged,
                                 self.get());
    pa_stream_set_write_callback(self->stream_.get(), &PulseAudioPlayback::writable, self.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferUsec, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kRequestUsec, &spec));
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
        PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_NOT_MONOTONIC);
    if (pa_stream_connect_playback(self->stream_.get(), nullptr, &attr, flags, nullptr, nullptr) <
        0)
        return refused();
    pa_stream_state_t state = pa_stream_get_state(self->stream_.get());
    while (state == PA_STREAM_CREATING || state == PA_STREAM_UNCONNECTED) {
        pa_threaded_mainloop_wait(c.loop());
        state = pa_stream_get_state(self->stream_.get());
    }
    if (state != PA_STREAM_READY)
        return refused();
    c.setLostHandler([raw = self.get()] { raw->fail(); });
    return self;
}

PulseAudioPlayback::~PulseAudioPlayback() {
    if (!connection_)
        return;
    {
        pulse::PulseConnection::Lock lock(*connection_);
        connection_->setLostHandler(nullptr);
        if (stream_) {
            pa_stream_set_write_callback(stream_.get(), nullptr, nullptr);
            pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
            if (pa_stream_get_state(stream_.get()) == PA_STREAM_READY && connection_->isReady())
                pa_stream_disconnect(stream_.get());
        }
    }
    connection_->stopLoop();
    stream_.reset();
    connection_.reset();
}

void PulseAudioPlayback::fail() {
    // Loop thread, lock held.
    if (failed_.exchange(true))
        return;
    if (stream_)
        pa_stream_set_write_callback(stream_.get(), nullptr, nullptr);
    if (onFailure_)
        onFailure_();
}

void PulseAudioPlayback::stateChanged(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseAudioPlayback*>(userdata);
    self->connection_->signal();
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        self->fail();
}

void PulseAudioPlayback::writable(pa_stream* stream, size_t bytes, void* userdata) {
    auto* self = static_cast<PulseAudioPlayback*>(userdata);
    while (bytes >= kFrameBytes && !self->failed_) {
        void* data = nullptr;
        size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || !data || size < kFrameBytes)
            return;
        const int frames = static_cast<int>(size / kFrameBytes);
        auto* samples = static_cast<float*>(data);
        const int pulled = std::clamp(self->pull_ ? self->pull_(samples, frames) : 0, 0, frames);
        std::fill(samples + static_cast<ptrdiff_t>(pulled) * channels,
                  samples + static_cast<ptrdiff_t>(frames) * channels, 0.0f);
        const size_t written = static_cast<size_t>(frames) * kFrameBytes;
        if (pa_stream_write(stream, data, written, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        self->framesWritten_ += frames;
        bytes -= std::min(bytes, written);
    }
}

void PulseAudioPlayback::setPlaying(bool playing) {
    pulse::PulseConnection::Lock lock(*connection_);
    if (failed_ || !connection_->isReady())
        return;
    waitFor(*connection_,
            pa_stream_cork(stream_.get(), playing ? 0 : 1, &ignoreSuccess, connection_.get()));
    if (playing)
        waitFor(*connection_, pa_stream_trigger(stream_.get(), &ignoreSuccess, connection_.get()));
}

void PulseAudioPlayback::restart(const std::function<void()>& reposition) {
    pulse::PulseConnection::Lock lock(*connection_);
    if (!failed_ && connection_->isReady()) {
        waitFor(*connection_, pa_stream_flush(stream_.get(), &ignoreSuccess, connection_.get()));
        waitFor(*connection_,
                pa_stream_update_timing_info(stream_.get(), &ignoreSuccess, connection_.get()));
    }
    framesWritten_ = 0;
    if (reposition)
        reposition();
    // What the server asks for next is pulled from the new position.
    if (!failed_ && connection_->isReady()) {
        const size_t room = pa_stream_writable_size(stream_.get());
        if (room != static_cast<size_t>(-1) && room > 0)
            writable(stream_.get(), room, this);
    }
}

double PulseAudioPlayback::heardSeconds() const {
    pulse::PulseConnection::Lock lock(*connection_);
    const double written = static_cast<double>(framesWritten_) / sampleRate;
    if (failed_ || !stream_)
        return 0;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_.get(), &latency, &negative) != 0)
        return 0;
    const double pending = static_cast<double>(latency) / PA_USEC_PER_SEC;
    return std::clamp(negative ? written + pending : written - pending, 0.0, written);
}

} // namespace spulwerk
