// Audio readers on libavformat / libavcodec / libswresample.
#include "media/AudioReader.h"

#include "media/MediaInput.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace spulwerk {

struct AudioPacketReader::Impl {
    media::SelectedStream source;
    EncodedFormat encoded;
};

AudioPacketReader::AudioPacketReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioPacketReader::~AudioPacketReader() = default;

Result<std::unique_ptr<AudioPacketReader>>
AudioPacketReader::open(const std::filesystem::path& path, int streamIndex) {
    auto opened = media::openStream(path, streamIndex, AVMEDIA_TYPE_AUDIO);
    if (!opened)
        return opened.error();
    auto impl = std::make_unique<Impl>();
    impl->source = std::move(opened).value();
    const AVStream* stream = impl->source.stream;
    impl->encoded.parameters = std::shared_ptr<const AVCodecParameters>(
        ff::copyParameters(stream->codecpar).release(), ff::CodecParametersDeleter{});
    impl->encoded.timeBase = stream->time_base;
    return std::unique_ptr<AudioPacketReader>(new AudioPacketReader(std::move(impl)));
}

const EncodedFormat& AudioPacketReader::format() const {
    return impl_->encoded;
}

std::optional<EncodedPacket> AudioPacketReader::copyNextPacket() {
    if (status() != ReaderStatus::reading)
        return std::nullopt;
    ff::Packet packet = ff::makePacket();
    int ret = impl_->source.readPacket(packet.get());
    if (ret == AVERROR_EOF) {
        markCompleted();
        return std::nullopt;
    }
    if (ret < 0) {
        markFailed(ff::error(ret));
        return std::nullopt;
    }
    return EncodedPacket{std::move(packet), impl_->encoded.timeBase};
}

struct AudioPcmReader::Impl {
    media::DecodingStream source;
    ff::Swr swr;
    ff::Frame frame = ff::makeFrame();
    std::vector<float> buffer; // converted samples not yet read, interleaved
    size_t bufferOffset = 0;   // floats already consumed from buffer
    bool positioned = false;
    int64_t position = 0;    // output sample index (track clock) of the next sample in buffer
    int64_t startSample = 0; // samples before this are dropped
    int64_t delivered = 0;   // output sample index of the next sample read() hands out
    bool finished = false;

    // Decodes and converts at least one more frame into the buffer; false at the end.
    Result<bool> refill() {
        int ret = source.receiveFrame(frame.get());
        if (ret == 0) {
            Result<void> converted = convert(frame.get());
            av_frame_unref(frame.get());
            if (!converted)
                return converted.error();
            return true;
        }
        if (ret == AVERROR_EOF) {
            // Whatever the resampler still holds.
            Result<void> converted = convert(nullptr);
            if (!converted)
                return converted.error();
            return bufferOffset < buffer.size();
        }
        return ff::error(ret);
    }

    Result<void> ensureResampler(const AVFrame* f) {
        if (swr)
            return {};
        AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
        AVChannelLayout in{}; // copy() first frees what it replaces: nothing here
        if (f->ch_layout.nb_channels > 0)
            av_channel_layout_copy(&in, &f->ch_layout);
        else
            av_channel_layout_default(&in, std::max(1, source.decoder->ch_layout.nb_channels));
        SwrContext* raw = nullptr;
        int ret =
            swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLT, sampleRate, &in,
                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        if (ret < 0)
            return ff::error(ret);
        swr.reset(raw);
        if ((ret = swr_init(raw)) < 0)
            return ff::error(ret);
        return {};
    }

    Result<void> convert(const AVFrame* f) {
        if (f) {
            Result<void> ready = ensureResampler(f);
            if (!ready)
                return ready;
            if (!positioned) {
                double seconds = static_cast<double>(media::presentationTicks(f)) *
                                 av_q2d(source.stream->time_base);
                position = static_cast<int64_t>(std::llround(seconds * sampleRate));
                positioned = true;
            }
        } else if (!swr) {
            return {};
        }
        int capacity = swr_get_out_samples(swr.get(), f ? f->nb_samples : 0);
        if (capacity <= 0)
            return {};
        // Compact consumed samples away before growing (amortised: no allocation per frame).
        if (bufferOffset > 0) {
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(bufferOffset));
            bufferOffset = 0;
        }
        size_t old = buffer.size();
        buffer.resize(old + static_cast<size_t>(capacity) * channels);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(buffer.data() + old)};
        int got = swr_convert(swr.get(), out, capacity,
                              f ? const_cast<const uint8_t**>(f->extended_data) : nullptr,
                              f ? f->nb_samples : 0);
        if (got < 0) {
            buffer.resize(old);
            return ff::error(got);
        }
        buffer.resize(old + static_cast<size_t>(got) * channels);
        // Samples before the requested start are not delivered.
        int64_t available = static_cast<int64_t>(buffer.size() / channels);
        if (position < startSample) {
            int64_t drop = std::min(startSample - position, available);
            bufferOffset += static_cast<size_t>(drop) * channels;
            position += drop;
        }
        return {};
    }
};

AudioPcmReader::AudioPcmReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioPcmReader::~AudioPcmReader() = default;

Result<std::unique_ptr<AudioPcmReader>> AudioPcmReader::open(const std::filesystem::path& path,
                                                             int streamIndex, double startSeconds) {
    auto opened = media::openDecodingStream(path, streamIndex, AVMEDIA_TYPE_AUDIO);
    if (!opened)
        return opened.error();
    auto impl = std::make_unique<Impl>();
    impl->source = std::move(opened).value();
    if (startSeconds > 0) {
        impl->startSample = static_cast<int64_t>(std::llround(startSeconds * sampleRate));
        impl->delivered = impl->startSample;
        // Land a little before the start: lapped codecs (AAC) need the previous frame to
        // reconstruct the first one; the samples up to the start are decoded and dropped.
        int64_t ts = static_cast<int64_t>(std::max(0.0, startSeconds - 0.1) /
                                          av_q2d(impl->source.stream->time_base));
        impl->source.seek(ts, AVSEEK_FLAG_BACKWARD);
    }
    return std::unique_ptr<AudioPcmReader>(new AudioPcmReader(std::move(impl)));
}

int AudioPcmReader::read(float* interleaved, int frames) {
    Impl& d = *impl_;
    int done = 0;
    while (done < frames && status() == ReaderStatus::reading) {
        size_t available = (d.buffer.size() - d.bufferOffset) / channels;
        if (available == 0 || d.position < d.startSample) {
            Result<bool> more = d.refill();
            if (!more) {
                markFailed(more.error());
            } else if (!more.value() && (d.buffer.size() - d.bufferOffset) / channels == 0) {
                markCompleted();
            }
            continue;
        }
        float* out = interleaved + static_cast<size_t>(done) * channels;
        if (d.position > d.delivered) {
            // A track whose sound begins later than asked (a recording's sound server answers
            // after the first picture): silence up to its first sample, so that the sound
            // stays at its own time instead of moving forward.
            const auto n =
                static_cast<size_t>(std::min<int64_t>(d.position - d.delivered, frames - done));
            std::fill(out, out + n * channels, 0.0f);
            d.delivered += static_cast<int64_t>(n);
            done += static_cast<int>(n);
            continue;
        }
        size_t n = std::min(available, static_cast<size_t>(frames - done));
        std::memcpy(out, d.buffer.data() + d.bufferOffset, n * channels * sizeof(float));
        d.bufferOffset += n * channels;
        d.position += static_cast<int64_t>(n);
        d.delivered = d.position;
        done += static_cast<int>(n);
    }
    return done;
}

double AudioPcmReader::positionSeconds() const {
    return static_cast<double>(impl_->delivered) / sampleRate;
}

} // namespace spulwerk
