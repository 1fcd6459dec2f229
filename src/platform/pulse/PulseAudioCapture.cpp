// The record stream: connecting it to the resolved source, stamping and handing on each
// chunk, and turning the stream's or the server's end into one error report.
#include "platform/pulse/PulseAudioCapture.h"

#include "base/HostClock.h"
#include "platform/pulse/PulseSourceQueries.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace spulwerk {

namespace {

constexpr pa_usec_t kFragmentUsec = 10 * PA_USEC_PER_MSEC;
} // namespace

PulseAudioCapture::PulseAudioCapture(AudioSourceRequest request) : request_(std::move(request)) {}

PulseAudioCapture::~PulseAudioCapture() {
    stop();
}

int PulseAudioCapture::channels() const {
    return channels_;
}

Result<void> PulseAudioCapture::start(const std::string& threadName, ChunkHandler onChunk,
                                      ErrorHandler onError) {
    std::lock_guard guard(lifecycle_);
    if (connection_ || stopping_)
        return Error{"Die Tonaufnahme wurde bereits gestartet."};

    auto connection = pulse::PulseConnection::open(threadName);
    if (!connection)
        return connection.error();
    connection_ = std::move(connection).value();
    onChunk_ = std::move(onChunk);
    onError_ = std::move(onError);

    Result<void> started = [&]() -> Result<void> {
        pulse::PulseConnection::Lock lock(*connection_);
        Result<pulse::ResolvedSource> resolved = pulse::resolveSource(*connection_, request_);
        if (!resolved)
            return resolved.error();
        const pulse::ResolvedSource& source = resolved.value();
        sourceName_ = source.info.name;

        int channels = request_.channels > 0 ? request_.channels : source.info.channels;
        channels_ = std::clamp(channels > 0 ? channels : 2, 1, int{PA_CHANNELS_MAX});
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, uint32_t{kAudioCaptureSampleRate},
                            static_cast<uint8_t>(channels_)};
        pa_channel_map map{};
        if (channels_ == source.info.channels && pa_channel_map_valid(&source.channelMap))
            map = source.channelMap;
        else
            pa_channel_map_init_extend(&map, static_cast<unsigned>(channels_),
                                       PA_CHANNEL_MAP_DEFAULT);

        stream_.reset(pa_stream_new(connection_->context(), "Spulwerk-Aufnahme", &spec, &map));
        if (!stream_)
            return Error{"Die Tonaufnahme von „" + sourceName_ +
                         "“ kann nicht beginnen: " + connection_->lastError()};
        pa_stream_set_state_callback(stream_.get(), &PulseAudioCapture::streamStateChanged, this);
        pa_stream_set_read_callback(stream_.get(), &PulseAudioCapture::streamReadable, this);
        pa_stream_set_overflow_callback(stream_.get(), &PulseAudioCapture::overflowed, this);

        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
        auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
            (request_.kind == AudioSourceKind::named ? PA_STREAM_DONT_MOVE : 0));
        if (pa_stream_connect_record(stream_.get(), sourceName_.c_str(), &attr, flags) < 0)
            return Error{"Die Tonaufnahme von „" + sourceName_ +
                         "“ kann nicht beginnen: " + connection_->lastError()};

        pa_stream_state_t state = pa_stream_get_state(stream_.get());
        while (state == PA_STREAM_CREATING || state == PA_STREAM_UNCONNECTED) {
            pa_threaded_mainloop_wait(connection_->loop());
            state = pa_stream_get_state(stream_.get());
        }
        if (state != PA_STREAM_READY) {
            if (!connection_->isReady())
                return Error{pulse::serverLostMessage()};
            if (pa_context_errno(connection_->context()) == PA_ERR_NOENTITY)
                return Error{pulse::sourceMissingMessage(sourceName_)};
            return Error{"Die Tonaufnahme von „" + sourceName_ +
                         "“ kann nicht beginnen: " + connection_->lastError()};
        }
        armed_ = true;
        connection_->setLostHandler([this] { fail(Error{pulse::serverLostMessage()}); });
        return {};
    }();

    if (!started) {
        teardown();
        return started;
    }
    return {};
}

void PulseAudioCapture::stop() {
    std::lock_guard guard(lifecycle_);
    if (!connection_)
        return;
    assert(!pa_threaded_mainloop_in_thread(connection_->loop()));
    {
        pulse::PulseConnection::Lock lock(*connection_);
        stopping_ = true;
        connection_->setLostHandler(nullptr);
        if (stream_) {
            pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
            pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
            pa_stream_set_overflow_callback(stream_.get(), nullptr, nullptr);
            if (pa_stream_get_state(stream_.get()) == PA_STREAM_READY && connection_->isReady())
                pa_stream_disconnect(stream_.get());
        }
    }
    teardown();
}

void PulseAudioCapture::teardown() {
    // With the loop stopped no callback can run, so the handlers and the stream can go.
    stopping_ = true;
    connection_->stopLoop();
    stream_.reset();
    connection_.reset();
    onChunk_ = nullptr;
    onError_ = nullptr;
}

void PulseAudioCapture::streamStateChanged(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseAudioCapture*>(userdata);
    pa_stream_state_t state = pa_stream_get_state(stream);
    bool running = pa_stream_get_state(stream) == PA_STREAM_READY;
    self->connection_->signal();
    if (running || state == PA_STREAM_CREATING || state == PA_STREAM_UNCONNECTED)
        return;
    // A start that fails reports through start()'s result instead (see fail()).
    if (!self->connection_->isReady()) {
        self->fail(Error{pulse::serverLostMessage()});
        return;
    }
    int error = pa_context_errno(self->connection_->context());
    if (state == PA_STREAM_TERMINATED || error == PA_ERR_KILLED || error == PA_ERR_NOENTITY)
        self->fail(Error{pulse::sourceGoneMessage(self->sourceName_)});
    else
        self->fail(Error{"Die Tonaufnahme von „" + self->sourceName_ +
                         "“ ist abgebrochen: " + pa_strerror(error)});
}

void PulseAudioCapture::fail(Error error) {
    // Before start() has seen the stream ready the failure belongs to start()'s result.
    if (stopping_ || failed_ || !armed_)
        return;
    failed_ = true;
    if (onError_)
        onError_(error);
}

void PulseAudioCapture::overflowed(pa_stream*, void* userdata) {
    static_cast<PulseAudioCapture*>(userdata)->stamps_.breakContinuity();
}

void PulseAudioCapture::streamReadable(pa_stream*, size_t, void* userdata) {
    static_cast<PulseAudioCapture*>(userdata)->deliverReadable();
}

double PulseAudioCapture::firstFrameAge(int frames) {
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_.get(), &latency, &negative) == 0) {
        double seconds = static_cast<double>(latency) / PA_USEC_PER_SEC;
        return negative ? -seconds : seconds;
    }
    // Everything still buffered, this chunk included, was captured after its first frame.
    size_t buffered = pa_stream_readable_size(stream_.get());
    size_t frameBytes = sizeof(float) * static_cast<size_t>(channels_);
    size_t bufferedFrames = buffered == static_cast<size_t>(-1) ? 0 : buffered / frameBytes;
    double age = static_cast<double>(std::max(bufferedFrames, static_cast<size_t>(frames))) /
                 kAudioCaptureSampleRate;
    if (const pa_timing_info* timing = pa_stream_get_timing_info(stream_.get()))
        age += static_cast<double>(timing->source_usec) / PA_USEC_PER_SEC;
    return age;
}

void PulseAudioCapture::deliverReadable() {
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(channels_);
    while (!failed_ && !stopping_) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_.get(), &data, &bytes) < 0 || bytes == 0)
            return;
        if (!data) {
            // A hole (data lost in the server): the next chunk's time stamp shows the gap.
            pa_stream_drop(stream_.get());
            stamps_.breakContinuity();
            continue;
        }
        int frames = static_cast<int>(bytes / frameBytes);
        double now = hostClockSeconds();
        double age = firstFrameAge(frames);
        buffer_.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels_));
        std::memcpy(buffer_.data(), data, static_cast<size_t>(frames) * frameBytes);
        pa_stream_drop(stream_.get());
        if (frames == 0 || !onChunk_)
            continue;
        AudioChunk chunk;
        chunk.samples = buffer_.data();
        chunk.frames = frames;
        chunk.channels = channels_;
        chunk.sampleRate = kAudioCaptureSampleRate;
        chunk.hostTime = stamps_.stamp(now - age, frames);
        onChunk_(chunk);
    }
}

} // namespace spulwerk
