// MovieWriter on libavformat: one muxer behind a lock, one encoder worker thread per input.
#include "media/MovieWriter.h"

#include "media/FramePool.h"
#include "media/MediaInit.h"

#include "base/SerialQueue.h"

#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

namespace spulwerk {

namespace {

// One unit of work for an input's worker: exactly one of the payloads is used.
struct Item {
    MediaTime time;
    std::shared_ptr<BgraImage> image;
    std::vector<uint8_t> pcm;
    int frames = 0;
    ff::Packet packet;
    AVRational timeBase{1, 1};
};

int64_t toTicks(MediaTime t, AVRational tb) {
    // tb is 1/den or num/den; MediaTime is value/timescale.
    return av_rescale_q_rnd(t.value, AVRational{1, t.timescale}, tb,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

} // namespace

class InputBase;

struct MovieWriter::Impl {
    std::filesystem::path path;
    FileType fileType = FileType::quickTime;
    WriterOptions options;
    ff::OutputFormat format;

    mutable std::mutex stateMutex;
    // Protected by stateMutex:
    WriterStatus status = WriterStatus::unknown;
    std::optional<Error> error;
    bool createdFile = false;

    // Written by the controlling thread before the workers read them; the atomic flag
    // publishes the session start.
    MediaTime sessionStart;
    std::atomic<bool> sessionStarted{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> discarding{false}; // cancel or destruction: drop queued work
    std::mutex endMutex;
    std::optional<MediaTime> sessionEnd; // protected by endMutex

    std::mutex muxMutex;
    // Protected by muxMutex: the muxer and each video stream's held-back last packet, which
    // is written once the next packet tells its duration.
    std::vector<ff::Packet> heldPackets;

    std::vector<std::unique_ptr<InputBase>> inputs;
    std::thread finishThread;

    void fail(Error e);
    std::optional<MediaTime> endTime() {
        std::lock_guard lock(endMutex);
        return sessionEnd;
    }
    // Muxes one packet already in the stream's time base and relative to the session start.
    void writePacket(int streamIndex, ff::Packet packet, bool holdBack);
    void flushHeld(int streamIndex, int64_t defaultDuration);
    void readinessChanged();
    void stopInputs(bool discard);
    void closeFile();
};

// The part every input shares: the bounded queue, its worker thread and the pull callback.
class InputBase : public MovieWriterInput {
public:
    InputBase(MovieWriter::Impl& writer, DataTiming timing, int depth)
        : MovieWriterInput(timing), writer_(writer), depth_(depth) {}
    ~InputBase() override { joinWorker(); }

    void start() {
        worker_ = std::thread([this] { run(); });
    }
    void joinWorker() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable())
            worker_.join();
        std::unique_ptr<SerialQueue> queue;
        {
            std::lock_guard lock(mutex_);
            queue = std::move(pullQueue_);
        }
        queue.reset(); // runs a block still queued, outside the lock
    }

    bool isReadyForMoreMediaData() const override {
        if (!writer_.sessionStarted.load() || writer_.failed.load() || writer_.discarding.load())
            return false;
        {
            std::lock_guard lock(mutex_);
            if (finished_ || static_cast<int>(queue_.size()) >= depth_)
                return false;
        }
        return !tooFarAhead();
    }

    void requestMediaDataWhenReady(std::string queueLabel, std::function<void()> block) override {
        {
            std::lock_guard lock(mutex_);
            pullBlock_ = std::move(block);
            pullQueue_ = std::make_unique<SerialQueue>(std::move(queueLabel));
        }
        pulling_ = true;
        trySchedulePull();
    }

    void markAsFinished() override {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        wake_.notify_all();
        writer_.readinessChanged();
    }

    bool isFinished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    bool isPulling() const { return pulling_.load(); }
    double lastEnqueuedSeconds() const { return lastEnqueued_.load(); }

    // Runs the pull block when the input is ready, or once more after the writer failed so
    // that the caller's append fails and it can stop.
    void trySchedulePull() {
        SerialQueue* queue = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!pullBlock_ || !pullQueue_ || finished_)
                return;
            queue = pullQueue_.get();
        }
        bool failureToDeliver = writer_.failed.load() && !failureDelivered_.load();
        if (!failureToDeliver && !isReadyForMoreMediaData())
            return;
        bool expected = false;
        if (!pullScheduled_.compare_exchange_strong(expected, true))
            return;
        if (failureToDeliver)
            failureDelivered_ = true;
        queue->async([this] {
            std::function<void()> block;
            {
                std::lock_guard lock(mutex_);
                block = pullBlock_;
            }
            uint64_t before = appendCount_.load();
            if (block)
                block();
            bool appended = appendCount_.load() != before;
            pullScheduled_ = false;
            if (!appended) {
                // The block returned while still ready without appending (e.g. no pool frame
                // was free): try again shortly instead of spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            trySchedulePull();
        });
    }

protected:
    // Queues an item for the worker; false when the input cannot take it now.
    bool enqueue(Item item, double seconds) {
        if (!isReadyForMoreMediaData())
            return false;
        {
            std::lock_guard lock(mutex_);
            if (finished_)
                return false;
            queue_.push_back(std::move(item));
        }
        lastEnqueued_ = seconds;
        ++appendCount_;
        wake_.notify_all();
        writer_.readinessChanged();
        return true;
    }

    virtual void process(Item& item) = 0;
    // Drains the encoder at the end of the data (not after a cancel).
    virtual void flush() = 0;

    MovieWriter::Impl& writer_;
    int streamIndex_ = -1;

    friend class MovieWriter;

private:
    bool tooFarAhead() const {
        // Pull inputs are kept within a second of each other so that the muxer's
        // interleaving buffer stays small; real-time inputs follow the clock anyway.
        if (timing_ != DataTiming::pull)
            return false;
        double mine = lastEnqueued_.load();
        for (const auto& other : writer_.inputs) {
            if (other.get() == this || !other->isPulling() || other->isFinished())
                continue;
            if (mine > other->lastEnqueuedSeconds() + 1.0)
                return true;
        }
        return false;
    }

    void run() {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty() || finished_; });
                if (queue_.empty())
                    break;
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!writer_.failed.load() && !writer_.discarding.load())
                process(item);
            item = Item{};
            trySchedulePull();
        }
        if (!writer_.failed.load() && !writer_.discarding.load())
            flush();
    }

    const int depth_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Protected by mutex_:
    std::deque<Item> queue_;
    bool finished_ = false;
    std::function<void()> pullBlock_;
    std::unique_ptr<SerialQueue> pullQueue_;

    std::atomic<bool> pulling_{false};
    std::atomic<bool> pullScheduled_{false};
    std::atomic<bool> failureDelivered_{false};
    std::atomic<uint64_t> appendCount_{0};
    std::atomic<double> lastEnqueued_{-std::numeric_limits<double>::infinity()};
    std::thread worker_;
};

namespace {

// Sends one frame (or null to drain) and muxes every packet the encoder returns.
bool encodeAndWrite(MovieWriter::Impl& writer, AVCodecContext* codec, AVStream* stream,
                    AVFrame* frame, bool holdBack) {
    int ret = avcodec_send_frame(codec, frame);
    if (ret < 0 && ret != AVERROR_EOF) {
        writer.fail(ff::error(ret));
        return false;
    }
    for (;;) {
        ff::Packet packet = ff::makePacket();
        ret = avcodec_receive_packet(codec, packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            writer.fail(ff::error(ret));
            return false;
        }
        av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        writer.writePacket(stream->index, std::move(packet), holdBack);
    }
}

class VideoInput final : public InputBase {
public:
    VideoInput(MovieWriter::Impl& writer, DataTiming timing, const VideoSettings& settings)
        : InputBase(writer, timing, std::max(1, settings.queueDepth)), settings_(settings),
          pool_(settings.width, settings.height, std::max(1, settings.queueDepth) + 2) {
        pool_.setOnRelease([this] { trySchedulePull(); });
    }
    ~VideoInput() override {
        joinWorker();
        pool_.setOnRelease(nullptr);
    }

    Kind kind() const override { return Kind::video; }

    Result<void> open(AVFormatContext* format) {
        const char* name = settings_.encoder == VideoEncoder::libx264   ? "libx264"
                           : settings_.encoder == VideoEncoder::libx265 ? "libx265"
                                                                        : "hevc_vaapi";
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (!codec)
            return Error{std::string("Der Videokodierer ") + name + " ist nicht verfügbar."};
        if (settings_.width <= 0 || settings_.height <= 0 || settings_.width % 2 ||
            settings_.height % 2)
            return Error{"Ungültige Bildgröße " + std::to_string(settings_.width) + " × " +
                         std::to_string(settings_.height) + " für die Videospur."};
        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_)
            throw std::bad_alloc();
        AVCodecContext* c = codec_.get();
        c->width = settings_.width;
        c->height = settings_.height;
        c->time_base = AVRational{1, settings_.timescale};
        c->framerate =
            av_d2q(settings_.expectedFrameRate > 0 ? settings_.expectedFrameRate : 30, 100000);
        c->bit_rate = settings_.averageBitRate;
        c->gop_size = settings_.maxKeyFrameInterval > 0 ? settings_.maxKeyFrameInterval : 250;
        c->max_b_frames = settings_.allowFrameReordering
                              ? (settings_.encoder == VideoEncoder::libx264 ? 3 : -1)
                              : 0;
        c->thread_count = settings_.encoderThreads;
        // libyuv's ARGB→I420 is BT.601 with limited range; say so in the stream.
        c->colorspace = AVCOL_SPC_SMPTE170M;
        c->color_range = AVCOL_RANGE_MPEG;
        if (format->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* opts = nullptr;
        if (settings_.encoder == VideoEncoder::libx264) {
            c->pix_fmt = AV_PIX_FMT_YUV420P;
            av_dict_set(&opts, "preset", settings_.preset.c_str(), 0);
            if (settings_.zeroLatency)
                av_dict_set(&opts, "tune", "zerolatency", 0);
            if (settings_.h264HighProfile)
                av_dict_set(&opts, "profile", "high", 0);
        } else if (settings_.encoder == VideoEncoder::libx265) {
            c->pix_fmt = AV_PIX_FMT_YUV420P;
            av_dict_set(&opts, "preset", settings_.preset.c_str(), 0);
            av_dict_set(&opts, "x265-params", "log-level=error", 0);
        } else {
            AVBufferRef* device = nullptr;
            int ret = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
            if (ret < 0)
                return ff::error(ret);
            device_.reset(device);
            ff::BufferRef frames(av_hwframe_ctx_alloc(device_.get()));
            if (!frames)
                throw std::bad_alloc();
            auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
            fc->format = AV_PIX_FMT_VAAPI;
            fc->sw_format = AV_PIX_FMT_NV12;
            fc->width = settings_.width;
            fc->height = settings_.height;
            fc->initial_pool_size = 8;
            if ((ret = av_hwframe_ctx_init(frames.get())) < 0)
                return ff::error(ret);
            c->pix_fmt = AV_PIX_FMT_VAAPI;
            c->hw_frames_ctx = av_buffer_ref(frames.get());
            hwFrames_ = std::move(frames);
        }
        int ret = avcodec_open2(c, codec, &opts);
        av_dict_free(&opts);
        if (ret < 0)
            return ff::error(ret);

        frame_ = ff::makeFrame();
        frame_->format =
            settings_.encoder == VideoEncoder::hevcVaapi ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
        frame_->width = settings_.width;
        frame_->height = settings_.height;
        frame_->colorspace = c->colorspace;
        frame_->color_range = c->color_range;
        if ((ret = av_frame_get_buffer(frame_.get(), 64)) < 0)
            return ff::error(ret);

        stream_ = avformat_new_stream(format, nullptr);
        if (!stream_)
            throw std::bad_alloc();
        stream_->time_base = c->time_base;
        stream_->avg_frame_rate = c->framerate;
        if ((ret = avcodec_parameters_from_context(stream_->codecpar, c)) < 0)
            return ff::error(ret);
        streamIndex_ = stream_->index;
        return {};
    }

    std::shared_ptr<BgraImage> makePixelBuffer() override { return pool_.acquire(); }

    bool appendPixelBuffer(std::shared_ptr<BgraImage> image, MediaTime time) override {
        if (!image || image->width() != settings_.width || image->height() != settings_.height)
            return false;
        if (!acceptTime(time))
            return false;
        Item item;
        item.time = time;
        item.image = std::move(image);
        if (!enqueue(std::move(item), time.seconds()))
            return false;
        lastTime_ = time;
        return true;
    }

    bool appendPixels(BgraConstView pixels, MediaTime time) override {
        if (pixels.isEmpty() || !acceptTime(time) || !isReadyForMoreMediaData())
            return false;
        auto image = pool_.acquire();
        if (!image)
            return false;
        int rows = std::min(pixels.height, image->height());
        size_t bytes = static_cast<size_t>(std::min(pixels.width, image->width())) * 4;
        for (int y = 0; y < rows; ++y)
            std::memcpy(image->view().row(y), pixels.row(y), bytes);
        for (int y = rows; y < image->height(); ++y)
            std::memset(image->view().row(y), 0, static_cast<size_t>(image->stride()));
        if (bytes < static_cast<size_t>(image->width()) * 4)
            for (int y = 0; y < rows; ++y)
                std::memset(image->view().row(y) + bytes, 0,
                            static_cast<size_t>(image->width()) * 4 - bytes);
        return appendPixelBuffer(std::move(image), time);
    }

    int32_t timescale() const { return settings_.timescale; }

    int64_t defaultDuration() const {
        double fps = settings_.expectedFrameRate > 0 ? settings_.expectedFrameRate : 30;
        return std::max<int64_t>(1, av_rescale_q(1, av_d2q(1.0 / fps, 100000), stream_->time_base));
    }

protected:
    void process(Item& item) override {
        if (auto end = writer_.endTime(); end && item.time >= *end)
            return;
        int ret = av_frame_make_writable(frame_.get());
        if (ret < 0) {
            writer_.fail(ff::error(ret));
            return;
        }
        const BgraImage& src = *item.image;
        if (settings_.encoder == VideoEncoder::hevcVaapi) {
            libyuv::ARGBToNV12(src.data(), src.stride(), frame_->data[0], frame_->linesize[0],
                               frame_->data[1], frame_->linesize[1], src.width(), src.height());
        } else {
            libyuv::ARGBToI420(src.data(), src.stride(), frame_->data[0], frame_->linesize[0],
                               frame_->data[1], frame_->linesize[1], frame_->data[2],
                               frame_->linesize[2], src.width(), src.height());
        }
        item.image.reset(); // back to the pool before the (slower) encode
        MediaTime relative{toTicks(item.time, codec_->time_base) -
                               toTicks(writer_.sessionStart, codec_->time_base),
                           settings_.timescale};
        if (settings_.encoder == VideoEncoder::hevcVaapi) {
            ff::Frame hw = ff::makeFrame();
            if ((ret = av_hwframe_get_buffer(hwFrames_.get(), hw.get(), 0)) < 0 ||
                (ret = av_hwframe_transfer_data(hw.get(), frame_.get(), 0)) < 0) {
                writer_.fail(ff::error(ret));
                return;
            }
            hw->pts = relative.value;
            encodeAndWrite(writer_, codec_.get(), stream_, hw.get(), true);
        } else {
            frame_->pts = relative.value;
            encodeAndWrite(writer_, codec_.get(), stream_, frame_.get(),
                           !settings_.allowFrameReordering);
        }
    }

    void flush() override {
        encodeAndWrite(writer_, codec_.get(), stream_, nullptr, !settings_.allowFrameReordering);
    }

private:
    // Called on the feeding thread only.
    bool acceptTime(MediaTime time) const {
        if (!writer_.sessionStarted.load() || time < writer_.sessionStart)
            return false;
        return !lastTime_ || time > *lastTime_;
    }

    VideoSettings settings_;
    FramePool pool_;
    ff::CodecContext codec_;
    ff::BufferRef device_;
    ff::BufferRef hwFrames_;
    ff::Frame frame_; // reused: the encoders copy the picture in avcodec_send_frame
    AVStream* stream_ = nullptr;
    std::optional<MediaTime> lastTime_; // feeding thread only
};

class PcmAudioInput final : public InputBase {
public:
    PcmAudioInput(MovieWriter::Impl& writer, DataTiming timing, const AudioSettings& settings,
                  const PcmFormat& source)
        : InputBase(writer, timing, 32), settings_(settings), source_(source) {}
    ~PcmAudioInput() override { joinWorker(); }

    Kind kind() const override { return Kind::pcmAudio; }

    Result<void> open(AVFormatContext* format) {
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
        ret = swr_alloc_set_opts2(
            &swr, &c->ch_layout, AV_SAMPLE_FMT_FLTP, c->sample_rate, &inLayout,
            source_.sampleFormat == SampleFormat::float32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16,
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

    bool appendPcm(const void* data, int frames, MediaTime time) override {
        if (!data || frames <= 0 || !writer_.sessionStarted.load())
            return false;
        Item item;
        item.time = time;
        item.frames = frames;
        const auto* bytes = static_cast<const uint8_t*>(data);
        item.pcm.assign(bytes, bytes + static_cast<size_t>(frames) * source_.bytesPerFrame());
        return enqueue(std::move(item), time.seconds());
    }

protected:
    void process(Item& item) override {
        const int outRate = settings_.sampleRate;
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

    void flush() override {
        if (!positioned_)
            return;
        convert(nullptr, 0);
        encodeAvailable(true);
        encodeAndWrite(writer_, codec_.get(), stream_, nullptr, false);
    }

private:
    bool ensureScratch(int samples) {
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

    bool convert(const uint8_t* in, int inFrames) {
        int capacity = swr_get_out_samples(swr_.get(), inFrames);
        if (capacity <= 0)
            return true;
        if (!ensureScratch(capacity))
            return false;
        const uint8_t* inPlanes[1] = {in};
        int out =
            swr_convert(swr_.get(), scratch_->data, capacity, in ? inPlanes : nullptr, inFrames);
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

    void padSilence(int64_t samples) {
        while (samples > 0) {
            int chunk = static_cast<int>(std::min<int64_t>(samples, 4096));
            if (!ensureScratch(chunk))
                return;
            av_samples_set_silence(scratch_->data, 0, chunk, settings_.channels,
                                   AV_SAMPLE_FMT_FLTP);
            av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(scratch_->data), chunk);
            written_ += chunk;
            samples -= chunk;
        }
    }

    void encodeAvailable(bool includePartial) {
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

    AudioSettings settings_;
    PcmFormat source_;
    ff::CodecContext codec_;
    ff::Swr swr_;
    ff::AudioFifo fifo_;
    ff::Frame frame_;
    ff::Frame scratch_;
    AVStream* stream_ = nullptr;
    int frameSize_ = 1024;
    // Worker thread only, in output samples from the session start:
    bool positioned_ = false;
    int64_t fifoStart_ = 0; // position of the fifo's first sample
    int64_t written_ = 0;   // position after the fifo's last sample
};

class PassThroughInput final : public InputBase {
public:
    PassThroughInput(MovieWriter::Impl& writer, DataTiming timing)
        : InputBase(writer, timing, 64) {}
    ~PassThroughInput() override { joinWorker(); }

    Kind kind() const override { return Kind::passThrough; }

    Result<void> open(AVFormatContext* format, const EncodedFormat& hint) {
        if (!hint.parameters || hint.parameters->codec_type != AVMEDIA_TYPE_AUDIO)
            return Error{"Die Tonspur hat kein lesbares Format."};
        if (avformat_query_codec(format->oformat, hint.parameters->codec_id,
                                 FF_COMPLIANCE_NORMAL) != 1)
            return Error{std::string("Das Tonformat ") +
                         avcodec_get_name(hint.parameters->codec_id) +
                         " passt nicht in diese Filmdatei."};
        stream_ = avformat_new_stream(format, nullptr);
        if (!stream_)
            throw std::bad_alloc();
        int ret = avcodec_parameters_copy(stream_->codecpar, hint.parameters.get());
        if (ret < 0)
            return ff::error(ret);
        stream_->codecpar->codec_tag = 0;
        stream_->time_base = hint.timeBase;
        streamIndex_ = stream_->index;
        return {};
    }

    bool appendPacket(const EncodedPacket& source) override {
        if (!source.packet || !writer_.sessionStarted.load())
            return false;
        Item item;
        item.packet = ff::makePacket();
        if (av_packet_ref(item.packet.get(), source.packet.get()) < 0)
            return false;
        item.timeBase = source.timeBase;
        return enqueue(std::move(item), source.presentationTime().seconds());
    }

protected:
    void process(Item& item) override {
        AVPacket* p = item.packet.get();
        av_packet_rescale_ts(p, item.timeBase, stream_->time_base);
        int64_t offset = toTicks(writer_.sessionStart, stream_->time_base);
        if (p->pts != AV_NOPTS_VALUE)
            p->pts -= offset;
        if (p->dts != AV_NOPTS_VALUE)
            p->dts -= offset;
        if (auto end = writer_.endTime();
            end && p->pts != AV_NOPTS_VALUE && p->pts >= toTicks(*end, stream_->time_base) - offset)
            return;
        p->stream_index = stream_->index;
        p->pos = -1;
        writer_.writePacket(stream_->index, std::move(item.packet), false);
    }
    void flush() override {}

private:
    AVStream* stream_ = nullptr;
};

} // namespace

void MovieWriter::Impl::fail(Error e) {
    {
        std::lock_guard lock(stateMutex);
        if (status == WriterStatus::failed || status == WriterStatus::cancelled)
            return;
        status = WriterStatus::failed;
        error = std::move(e);
    }
    failed = true;
    readinessChanged();
}

void MovieWriter::Impl::writePacket(int streamIndex, ff::Packet packet, bool holdBack) {
    std::lock_guard lock(muxMutex);
    if (failed.load() || discarding.load())
        return;
    AVPacket* toWrite = packet.get();
    ff::Packet previous;
    if (holdBack) {
        ff::Packet& held = heldPackets[static_cast<size_t>(streamIndex)];
        if (held && packet->pts > held->pts)
            held->duration = packet->pts - held->pts;
        previous = std::move(held);
        held = std::move(packet);
        toWrite = previous.get();
        if (!toWrite)
            return;
    }
    int ret = av_interleaved_write_frame(format.get(), toWrite);
    if (ret >= 0 && options.movieFragmentInterval)
        avio_flush(format->pb);
    if (ret < 0) {
        // fail() takes stateMutex only; no lock order problem with muxMutex.
        fail(ff::error(ret));
    }
}

void MovieWriter::Impl::flushHeld(int streamIndex, int64_t defaultDuration) {
    std::lock_guard lock(muxMutex);
    ff::Packet& held = heldPackets[static_cast<size_t>(streamIndex)];
    if (!held || failed.load() || discarding.load())
        return;
    AVStream* stream = format->streams[streamIndex];
    held->duration = defaultDuration;
    if (auto end = endTime()) {
        int64_t endTicks =
            toTicks(*end, stream->time_base) - toTicks(sessionStart, stream->time_base);
        if (endTicks > held->pts)
            held->duration = endTicks - held->pts;
    }
    int ret = av_interleaved_write_frame(format.get(), held.get());
    held.reset();
    if (ret < 0)
        fail(ff::error(ret));
}

void MovieWriter::Impl::readinessChanged() {
    for (auto& input : inputs)
        input->trySchedulePull();
}

void MovieWriter::Impl::stopInputs(bool discard) {
    if (discard)
        discarding = true;
    for (auto& input : inputs)
        input->joinWorker();
}

void MovieWriter::Impl::closeFile() {
    std::lock_guard lock(muxMutex);
    if (format && format->pb && !(format->oformat->flags & AVFMT_NOFILE))
        avio_closep(&format->pb);
}

MovieWriter::MovieWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MovieWriter::~MovieWriter() {
    if (impl_->finishThread.joinable()) {
        if (impl_->finishThread.get_id() == std::this_thread::get_id())
            impl_->finishThread.detach();
        else
            impl_->finishThread.join();
    }
    bool wasWriting;
    {
        std::lock_guard lock(impl_->stateMutex);
        wasWriting =
            impl_->status == WriterStatus::writing || impl_->status == WriterStatus::failed;
    }
    impl_->stopInputs(true);
    if (wasWriting)
        impl_->closeFile();
    impl_->inputs.clear();
}

Result<std::unique_ptr<MovieWriter>> MovieWriter::create(const std::filesystem::path& path,
                                                         FileType type, WriterOptions options) {
    media::initialize();
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->fileType = type;
    impl->options = options;
    AVFormatContext* format = nullptr;
    std::string file = path.string();
    int ret = avformat_alloc_output_context2(
        &format, nullptr, type == FileType::quickTime ? "mov" : "mp4", file.c_str());
    if (ret < 0 || !format)
        return ff::error(ret < 0 ? ret : AVERROR(ENOMEM));
    impl->format.reset(format);
    return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(impl)));
}

template <typename Input, typename... Args>
static Result<MovieWriterInput*> addInput(MovieWriter::Impl& w, std::unique_ptr<Input> input,
                                          Args&&... args) {
    {
        std::lock_guard lock(w.stateMutex);
        if (w.status != WriterStatus::unknown)
            return Error{"Eine Spur kann nur vor dem Schreiben angelegt werden."};
    }
    // open() creates the stream only once everything else has worked, so a refused input
    // leaves no stream behind.
    Result<void> opened = input->open(w.format.get(), std::forward<Args>(args)...);
    if (!opened)
        return opened.error();
    MovieWriterInput* raw = input.get();
    w.inputs.push_back(std::move(input));
    w.heldPackets.resize(w.format->nb_streams);
    return raw;
}

Result<MovieWriterInput*> MovieWriter::addVideoInput(const VideoSettings& settings,
                                                     DataTiming timing) {
    return addInput(*impl_, std::make_unique<VideoInput>(*impl_, timing, settings));
}

Result<MovieWriterInput*> MovieWriter::addAudioInput(const AudioSettings& settings,
                                                     const PcmFormat& source, DataTiming timing) {
    return addInput(*impl_, std::make_unique<PcmAudioInput>(*impl_, timing, settings, source));
}

Result<MovieWriterInput*> MovieWriter::addPassThroughInput(const EncodedFormat& hint,
                                                           DataTiming timing) {
    return addInput(*impl_, std::make_unique<PassThroughInput>(*impl_, timing), hint);
}

bool MovieWriter::startWriting() {
    Impl& w = *impl_;
    {
        std::lock_guard lock(w.stateMutex);
        if (w.status != WriterStatus::unknown)
            return w.status == WriterStatus::writing;
    }
    AVFormatContext* format = w.format.get();
    std::string file = w.path.string();
    int ret = avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) {
        std::lock_guard lock(w.stateMutex);
        w.status = WriterStatus::failed;
        w.error = ff::error(ret);
        w.failed = true;
        return false;
    }
    {
        std::lock_guard lock(w.stateMutex);
        w.createdFile = true;
    }
    AVDictionary* opts = nullptr;
    // A track that starts after the session start begins with an empty edit, counted in the
    // movie's timescale: at the muxer's default of 1/1000 s every picture of a video track that
    // starts off the millisecond grid would move. The video track's own timescale keeps them.
    for (const auto& input : w.inputs)
        if (auto* video = dynamic_cast<VideoInput*>(input.get())) {
            av_dict_set_int(&opts, "movie_timescale", video->timescale(), 0);
            break;
        }
    if (w.options.movieFragmentInterval) {
        auto micros = static_cast<int64_t>(*w.options.movieFragmentInterval * 1e6);
        // The AAC encoder's first packet (its priming) lies before the session start. Without
        // an edit list the fragmented muxer shifts every track to start at zero and stretches
        // the first video frame by the priming; delay_moov writes the index with the first
        // fragment, when every track's start is known, so that edit lists can say where each
        // track begins and where the AAC priming ends, and all times stay as given.
        av_dict_set(&opts, "movflags", "empty_moov+default_base_moof+delay_moov", 0);
        av_dict_set_int(&opts, "frag_duration", std::max<int64_t>(micros, 1000), 0);
    }
    ret = avformat_write_header(format, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        w.closeFile();
        std::lock_guard lock(w.stateMutex);
        w.status = WriterStatus::failed;
        w.error = ff::error(ret);
        w.failed = true;
        return false;
    }
    {
        std::lock_guard lock(w.stateMutex);
        w.status = WriterStatus::writing;
    }
    for (auto& input : w.inputs)
        input->start();
    return true;
}

void MovieWriter::startSession(MediaTime sourceTime) {
    if (impl_->sessionStarted.load())
        return;
    impl_->sessionStart = sourceTime;
    impl_->sessionStarted = true;
    impl_->readinessChanged();
}

void MovieWriter::endSession(MediaTime sourceTime) {
    std::lock_guard lock(impl_->endMutex);
    impl_->sessionEnd = sourceTime;
}

void MovieWriter::finishWriting(std::function<void()> completion) {
    Impl& w = *impl_;
    if (w.finishThread.joinable()) // a second finish: the first one's completion is the answer
        return;
    w.finishThread = std::thread([&w, completion = std::move(completion)] {
        bool writing;
        {
            std::lock_guard lock(w.stateMutex);
            writing = w.status == WriterStatus::writing;
            if (w.status == WriterStatus::unknown) {
                w.status = WriterStatus::failed;
                w.error = Error{"Das Schreiben wurde nie begonnen."};
            }
        }
        if (writing) {
            for (auto& input : w.inputs)
                input->markAsFinished();
            w.stopInputs(false);
            for (auto& input : w.inputs) {
                InputBase* in = input.get();
                int64_t duration = 1;
                if (auto* video = dynamic_cast<VideoInput*>(in))
                    duration = video->defaultDuration();
                w.flushHeld(in->streamIndex_, duration);
            }
            if (!w.failed.load()) {
                std::lock_guard lock(w.muxMutex);
                int ret = av_write_trailer(w.format.get());
                if (ret < 0)
                    w.fail(ff::error(ret));
            }
            w.closeFile();
            std::lock_guard lock(w.stateMutex);
            if (w.status == WriterStatus::writing)
                w.status = WriterStatus::completed;
        }
        if (completion)
            completion();
    });
}

void MovieWriter::cancelWriting() {
    Impl& w = *impl_;
    if (w.finishThread.joinable())
        w.finishThread.join();
    bool removeFile;
    {
        std::lock_guard lock(w.stateMutex);
        if (w.status == WriterStatus::completed || w.status == WriterStatus::cancelled)
            return;
        removeFile = w.createdFile;
        w.status = WriterStatus::cancelled;
    }
    w.stopInputs(true);
    w.closeFile();
    if (removeFile) {
        std::error_code ignored;
        std::filesystem::remove(w.path, ignored);
    }
}

WriterStatus MovieWriter::status() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->status;
}

std::optional<Error> MovieWriter::error() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->error;
}

const std::filesystem::path& MovieWriter::path() const {
    return impl_->path;
}

const RecorderVideoEncoderChoice& chooseRecorderVideoEncoder() {
    static const RecorderVideoEncoderChoice choice = [] {
        media::initialize();
        RecorderVideoEncoderChoice result;
        result.encoder = VideoEncoder::libx264;
        result.bitRateFactor = 1.5;
        result.logText = "Videokodierer: kein HEVC-Hardwarekodierer, H.264 (libx264 ultrafast) mit "
                         "1,5-facher Bitrate";
        const AVCodec* codec = avcodec_find_encoder_by_name("hevc_vaapi");
        if (!codec)
            return result;
        // Only a device that actually opens an encoder counts.
        auto probe = MovieWriter::create(
            std::filesystem::temp_directory_path() / "spulwerk-probe.mov", FileType::quickTime);
        if (!probe)
            return result;
        VideoSettings settings;
        settings.encoder = VideoEncoder::hevcVaapi;
        settings.width = 256;
        settings.height = 256;
        settings.averageBitRate = 1000000;
        settings.maxKeyFrameInterval = 60;
        if (probe.value()->addVideoInput(settings, DataTiming::realTime)) {
            result.encoder = VideoEncoder::hevcVaapi;
            result.bitRateFactor = 1.0;
            result.logText = "Videokodierer: HEVC-Hardwarekodierer (VAAPI)";
        }
        return result;
    }();
    return choice;
}

VideoSettings recorderVideoSettings(int width, int height, double fps, int64_t hevcBitRate,
                                    int maxKeyFrameInterval) {
    const RecorderVideoEncoderChoice& choice = chooseRecorderVideoEncoder();
    VideoSettings settings;
    settings.encoder = choice.encoder;
    settings.width = width;
    settings.height = height;
    settings.expectedFrameRate = fps;
    settings.averageBitRate =
        static_cast<int64_t>(static_cast<double>(hevcBitRate) * choice.bitRateFactor);
    settings.maxKeyFrameInterval = maxKeyFrameInterval;
    settings.allowFrameReordering = false;
    settings.h264HighProfile = false; // the recorders ask for no profile
    settings.preset = "ultrafast";
    // Frame threads, not zerolatency's sliced threads: a file needs no low latency, and on two
    // cores at 1080p60 sliced encoding left a fifth of the CPU idle while a third of the frames
    // were dropped; frame threads wrote 1081 of 1200 with 2 dropped (bench/capture).
    settings.zeroLatency = false;
    // Each frame thread delays the output by one frame, and idle frames are not written: with
    // a thread per core a killed recording lost seconds of a quiet screen. Two to four threads
    // keep up at 1080p60 and hold back only that many frames.
    const unsigned cores = std::thread::hardware_concurrency();
    settings.encoderThreads = static_cast<int>(std::clamp(cores, 2u, 4u));
    return settings;
}

} // namespace spulwerk
