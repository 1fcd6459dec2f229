// AAC encoding for the writer: libswresample to planar float at the output rate, an audio
// fifo that cuts the encoder's frames, times counted in output samples from the session start.
#include "media/PcmAudioInput.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace spulwerk::media {

Result<void> PcmAudioInput::open(AVFormatContext* format) {
    if (settings_.channels < 1 || settings_.channels > 8 || source_.channels < 1 ||
        source_.channels > 8 || settings_.sampleRate <= 0 || source_.sampleRate <= 0)
        return Error{"Ungültiges Tonformat für die Tonspur."};
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        return Error{"Der AAC-Kodierer ist nicht verfügbar."};
    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_)
        throw std::bad_alloc();
    AVCodecContext* c = codec_.get();
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = settings_.sampleRate;
    av_channel_layout_default(&c->ch_layout, settings_.channels);
    c->bit_rate = settings_.bitRate;
    c->time_base = AVRational{1, settings_.sampleRate};
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int ret = avcodec_open2(c, codec, nullptr);
    if (ret < 0)
        return ff::error(ret);
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, source_.channels);
    SwrContext* swr = nullptr;
    ret = swr_alloc_set_opts2(&swr, &c->ch_layout, AV_SAMPLE_FMT_FLTP, c->sample_rate, &inLayout,
                              source_.sampleFormat == SampleFormat::float32 ? AV_SAMPLE_FMT_FLT
                                                                            : AV_SAMPLE_FMT_S16,
                              source_.sampleRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (ret < 0)
        return ff::error(ret);
    swr_.reset(swr);
    if ((ret = swr_init(swr)) < 0)
        return ff::error(ret);
    fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings_.channels, 4096));
    frame_ = ff::makeFrame();
    if (!fifo_)
        throw std::bad_alloc();
    frameSize_ = c->frame_size > 0 ? c->frame_size : 1024;

    stream_ = avformat_new_stream(format, nullptr);
    if (!stream_)
        throw std::bad_alloc();
    stream_->time_base = c->time_base;
    if ((ret = avcodec_parameters_from_context(stream_->codecpar, c)) < 0)
        return ff::error(ret);
    streamIndex_ = stream_->index;
    return {};
}

bool PcmAudioInput::appendPcm(const void* data, int frames, MediaTime time) {
    if (!data || frames <= 0 || !writer_.sessionStarted.load())
        return false;
    Item item;
    item.time = time;
    item.frames = frames;
    const auto* bytes = static_cast<const uint8_t*>(data);
    item.pcm.assign(bytes, bytes + static_cast<size_t>(frames) * source_.bytesPerFrame());
    return enqueue(std::move(item), time.seconds());
}

bool PcmAudioInput::beginWithSilence(double untilSeconds) {
    Item item;
    item.silenceLeadIn = true;
    item.time = MediaTime::fromSeconds(untilSeconds);
    return enqueue(std::move(item), lastEnqueuedSeconds());
}

void PcmAudioInput::process(Item& item) {
    const int outRate = settings_.sampleRate;
    if (item.silenceLeadIn) {
        // Only before the first samples: once they came, the track has its own clock.
        if (ownSamples_)
            return;
        if (!positioned_) {
            positioned_ = true;
            fifoStart_ = 0;
            written_ = 0;
        }
        const double until = item.time.seconds() - writer_.sessionStart.seconds();
        padSilence(std::max<int64_t>(0, std::llround(until * outRate) - written_));
        encodeAvailable(false);
        return;
    }
    ownSamples_ = true;
    // Where this buffer belongs on the output clock, in output samples from the session start.
    double relative = (item.time.seconds() - writer_.sessionStart.seconds());
    int64_t position = static_cast<int64_t>(std::llround(relative * outRate));
    const uint8_t* in = item.pcm.data();
    int inFrames = item.frames;
    if (!positioned_) {
        positioned_ = true;
        fifoStart_ = position;
        written_ = position;
    } else {
        // Real-time sources jitter; only a gap or overlap above 20 ms moves the audio.
        int64_t drift = position - written_;
        if (drift > outRate / 50) {
            padSilence(std::min<int64_t>(drift, static_cast<int64_t>(outRate) * 60));
        } else if (drift < -outRate / 50) {
            int64_t dropIn = av_rescale(-drift, source_.sampleRate, outRate);
            if (dropIn >= inFrames)
                return;
            in += dropIn * source_.bytesPerFrame();
            inFrames -= static_cast<int>(dropIn);
        }
    }
    if (!convert(in, inFrames))
        return;
    encodeAvailable(false);
}

void PcmAudioInput::flush() {
    if (!positioned_)
        return;
    convert(nullptr, 0);
    encodeAvailable(true);
    encodeAndWrite(writer_, codec_.get(), stream_, nullptr, false);
}

bool PcmAudioInput::ensureScratch(int samples) {
    if (scratch_ && scratch_->nb_samples >= samples)
        return true;
    scratch_ = ff::makeFrame();
    scratch_->format = AV_SAMPLE_FMT_FLTP;
    scratch_->nb_samples = std::max(samples, 4096);
    av_channel_layout_copy(&scratch_->ch_layout, &codec_->ch_layout);
    int ret = av_frame_get_buffer(scratch_.get(), 0);
    if (ret < 0) {
        writer_.fail(ff::error(ret));
        return false;
    }
    return true;
}

bool PcmAudioInput::convert(const uint8_t* in, int inFrames) {
    int capacity = swr_get_out_samples(swr_.get(), inFrames);
    if (capacity <= 0)
        return true;
    if (!ensureScratch(capacity))
        return false;
    const uint8_t* inPlanes[1] = {in};
    int out = swr_convert(swr_.get(), scratch_->data, capacity, in ? inPlanes : nullptr, inFrames);
    if (out < 0) {
        writer_.fail(ff::error(out));
        return false;
    }
    if (out > 0 &&
        av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(scratch_->data), out) < out) {
        writer_.fail(Error{"Kein Speicher für den Tonpuffer."});
        return false;
    }
    written_ += out;
    return true;
}

void PcmAudioInput::padSilence(int64_t samples) {
    while (samples > 0) {
        int chunk = static_cast<int>(std::min<int64_t>(samples, 4096));
        if (!ensureScratch(chunk))
            return;
        av_samples_set_silence(scratch_->data, 0, chunk, settings_.channels, AV_SAMPLE_FMT_FLTP);
        av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(scratch_->data), chunk);
        written_ += chunk;
        samples -= chunk;
    }
}

void PcmAudioInput::encodeAvailable(bool includePartial) {
    // Samples before the session start are not part of the movie.
    if (fifoStart_ < 0) {
        int drop =
            static_cast<int>(std::min<int64_t>(-fifoStart_, av_audio_fifo_size(fifo_.get())));
        av_audio_fifo_drain(fifo_.get(), drop);
        fifoStart_ += drop;
        if (fifoStart_ < 0)
            return;
    }
    for (;;) {
        int available = av_audio_fifo_size(fifo_.get());
        if (available <= 0 || (available < frameSize_ && !includePartial))
            return;
        int n = std::min(available, frameSize_);
        frame_ = ff::makeFrame();
        frame_->format = AV_SAMPLE_FMT_FLTP;
        frame_->nb_samples = n;
        frame_->sample_rate = settings_.sampleRate;
        av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
        int ret = av_frame_get_buffer(frame_.get(), 0);
        if (ret < 0) {
            writer_.fail(ff::error(ret));
            return;
        }
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), n);
        frame_->pts = fifoStart_;
        fifoStart_ += n;
        if (auto end = writer_.endTime()) {
            double seconds = writer_.sessionStart.seconds() +
                             static_cast<double>(frame_->pts) / settings_.sampleRate;
            if (seconds >= end->seconds())
                return;
        }
        if (!encodeAndWrite(writer_, codec_.get(), stream_, frame_.get(), false))
            return;
    }
}

} // namespace spulwerk::media
