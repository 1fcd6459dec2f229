// Video encoding for the writer: BGRA pool frames to YUV (libyuv), I420 pool pictures as they
// are, then the software encoders or, for VAAPI, an upload to a hardware frame first.
#include "media/VideoEncoderInput.h"

#include <libyuv.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace spulwerk::media {

VideoEncoderInput::VideoEncoderInput(MovieWriter::Impl& writer, DataTiming timing,
                                     const VideoSettings& settings)
    : InputBase(writer, timing, std::max(1, settings.queueDepth)), settings_(settings),
      pool_(settings.width, settings.height, std::max(1, settings.queueDepth) + 2),
      // One more for the last picture, which a live input keeps for its repeats.
      yuvPool_(settings.width, settings.height,
               std::max(1, settings.queueDepth) + 3 +
                   (timing == DataTiming::realTime && writer.options.movieFragmentInterval)),
      repeatsWhileIdle_(timing == DataTiming::realTime &&
                        writer.options.movieFragmentInterval.has_value()) {
    pool_.setOnRelease([this] { trySchedulePull(); });
    yuvPool_.setOnRelease([this] { trySchedulePull(); });
}

VideoEncoderInput::~VideoEncoderInput() {
    joinWorker();
    pool_.setOnRelease(nullptr);
    yuvPool_.setOnRelease(nullptr);
}

Result<void> VideoEncoderInput::open(AVFormatContext* format) {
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
    c->max_b_frames =
        settings_.allowFrameReordering ? (settings_.encoder == VideoEncoder::libx264 ? 3 : -1) : 0;
    c->thread_count = settings_.encoderThreads;
    // All four tags, so that no player guesses one: the pictures are the screen's sRGB, whose
    // primaries are BT.709's and whose curve players take as BT.709's; libyuv's ARGB→I420
    // matrix is BT.601 with limited range. A player that finds only the matrix assumes
    // BT.709 for an HD picture and shows every colour shifted (49, 209, 121 as 36, 189, 121).
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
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
    frame_->color_primaries = c->color_primaries;
    frame_->color_trc = c->color_trc;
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

bool VideoEncoderInput::appendPixelBuffer(std::shared_ptr<BgraImage> image, MediaTime time) {
    if (!image || image->width() != settings_.width || image->height() != settings_.height)
        return false;
    Item item;
    item.image = std::move(image);
    return enqueuePicture(std::move(item), time);
}

bool VideoEncoderInput::appendI420Buffer(std::shared_ptr<I420Image> image, MediaTime time) {
    if (!image || image->width() != settings_.width || image->height() != settings_.height)
        return false;
    Item item;
    item.yuv = std::move(image);
    return enqueuePicture(std::move(item), time);
}

bool VideoEncoderInput::enqueuePicture(Item item, MediaTime time) {
    if (!acceptTime(time))
        return false;
    item.time = time;
    if (!enqueue(std::move(item), time.seconds()))
        return false;
    lastTime_ = time;
    return true;
}

bool VideoEncoderInput::appendPixels(BgraConstView pixels, MediaTime time) {
    if (pixels.isEmpty() || !acceptTime(time) || !isReadyForMoreMediaData())
        return false;
    // A picture of the input's size is converted here, on the caller's thread, straight from
    // the caller's memory: the one pass the software encoders need (VAAPI takes NV12 made on
    // the worker from a BGRA copy).
    if (settings_.encoder != VideoEncoder::hevcVaapi && pixels.width == settings_.width &&
        pixels.height == settings_.height) {
        std::shared_ptr<I420Image> yuv = yuvPool_.acquire();
        if (!yuv)
            return false;
        convertBgraToI420(pixels, *yuv, 0, pixels.height);
        return appendI420Buffer(std::move(yuv), time);
    }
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

bool VideoEncoderInput::appendPixels(BgraConstView pixels, MediaTime time,
                                     std::shared_ptr<const void> owner) {
    if (!owner || pixels.width != settings_.width || pixels.height != settings_.height)
        return appendPixels(pixels, time);
    Item item;
    item.pixels = pixels;
    item.pixelsOwner = std::move(owner);
    return enqueuePicture(std::move(item), time);
}

int64_t VideoEncoderInput::defaultDuration() const {
    double fps = settings_.expectedFrameRate > 0 ? settings_.expectedFrameRate : 30;
    return std::max<int64_t>(1, av_rescale_q(1, av_d2q(1.0 / fps, 100000), stream_->time_base));
}

void VideoEncoderInput::process(Item& item) {
    if (auto end = writer_.endTime(); end && item.time >= *end)
        return;
    MediaTime relative{toTicks(item.time, codec_->time_base) -
                           toTicks(writer_.sessionStart, codec_->time_base),
                       settings_.timescale};
    if (repeatsWhileIdle_) {
        // A repeat may have taken a time this picture's lies at (it came late from its
        // capture): it follows one tick after instead.
        relative.value = std::max(relative.value, lastSentPts_ + 1);
        lastSentPts_ = relative.value;
        lastNewPts_ = relative.value;
        lastNewAt_ = std::chrono::steady_clock::now();
    }
    const bool hardware = settings_.encoder == VideoEncoder::hevcVaapi;
    if (item.yuv && !hardware) {
        lastInFrame_ = false;
        if (repeatsWhileIdle_)
            lastInPlace_ = item.yuv;
        encodeInPlace(std::move(item.yuv), relative);
        return;
    }
    lastInFrame_ = true;
    lastInPlace_.reset();
    int ret = av_frame_make_writable(frame_.get());
    if (ret < 0) {
        writer_.fail(ff::error(ret));
        return;
    }
    if (item.yuv) {
        const I420Image& src = *item.yuv;
        libyuv::I420ToNV12(src.plane(0), src.stride(0), src.plane(1), src.stride(1), src.plane(2),
                           src.stride(2), frame_->data[0], frame_->linesize[0], frame_->data[1],
                           frame_->linesize[1], src.width(), src.height());
    } else {
        const BgraConstView src = item.image ? BgraConstView(item.image->view()) : item.pixels;
        if (hardware)
            libyuv::ARGBToNV12(src.data, src.stride, frame_->data[0], frame_->linesize[0],
                               frame_->data[1], frame_->linesize[1], src.width, src.height);
        else
            libyuv::ARGBToI420(src.data, src.stride, frame_->data[0], frame_->linesize[0],
                               frame_->data[1], frame_->linesize[1], frame_->data[2],
                               frame_->linesize[2], src.width, src.height);
    }
    // Back to the pool (or the caller) before the (slower) encode.
    item.image.reset();
    item.yuv.reset();
    item.pixelsOwner.reset();
    encodeFrame(relative.value);
}

void VideoEncoderInput::encodeFrame(int64_t pts) {
    if (settings_.encoder == VideoEncoder::hevcVaapi) {
        ff::Frame hw = ff::makeFrame();
        int ret = 0;
        if ((ret = av_hwframe_get_buffer(hwFrames_.get(), hw.get(), 0)) < 0 ||
            (ret = av_hwframe_transfer_data(hw.get(), frame_.get(), 0)) < 0) {
            writer_.fail(ff::error(ret));
            return;
        }
        hw->pts = pts;
        encodeAndWrite(writer_, codec_.get(), stream_, hw.get(), true, &newestPacketPts_);
    } else {
        frame_->pts = pts;
        encodeAndWrite(writer_, codec_.get(), stream_, frame_.get(),
                       !settings_.allowFrameReordering, &newestPacketPts_);
    }
}

std::optional<std::chrono::milliseconds> VideoEncoderInput::idleTick() const {
    if (!repeatsWhileIdle_)
        return std::nullopt;
    // Until the first packet came out, sooner: that packet takes the movie's index to disk.
    return std::chrono::milliseconds(newestPacketPts_ == std::numeric_limits<int64_t>::min() ? 25
                                                                                             : 100);
}

void VideoEncoderInput::idle() {
    if (lastNewPts_ == std::numeric_limits<int64_t>::min() || writer_.endTime())
        return;
    // A picture that stays (a still screen, a slide) is given again at each tick: the encoder
    // lets the last new one out after a few more, and the track on disk goes on growing with
    // the recording instead of ending at that picture. Until the first packet came out (it
    // takes the movie's index to disk) the ticks come sooner.
    const bool first = newestPacketPts_ == std::numeric_limits<int64_t>::min();
    const auto waited = std::chrono::steady_clock::now() - lastNewAt_;
    if (waited < std::chrono::milliseconds(first ? 25 : 200))
        return;
    // The repeat lies a little behind the present, where no picture still on its way from the
    // capture is likely to be; the present is the last picture's time plus the wall time since.
    constexpr double behindSeconds = 0.15;
    const double seconds = std::chrono::duration<double>(waited).count() - behindSeconds;
    const int64_t pts = std::max(lastSentPts_ + 1,
                                 lastNewPts_ + static_cast<int64_t>(seconds * settings_.timescale));
    if (lastInFrame_) {
        lastSentPts_ = pts;
        encodeFrame(pts);
    } else if (lastInPlace_) {
        lastSentPts_ = pts;
        encodeInPlace(lastInPlace_, MediaTime{pts, settings_.timescale});
    }
}

void VideoEncoderInput::encodeInPlace(std::shared_ptr<I420Image> image, MediaTime relative) {
    ff::Frame frame = ff::makeFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = image->width();
    frame->height = image->height();
    frame->color_primaries = codec_->color_primaries;
    frame->color_trc = codec_->color_trc;
    frame->colorspace = codec_->colorspace;
    frame->color_range = codec_->color_range;
    for (int i = 0; i < 3; ++i) {
        frame->data[i] = image->plane(i);
        frame->linesize[i] = image->stride(i);
    }
    const size_t bytes =
        static_cast<size_t>(image->stride(0)) * static_cast<size_t>(image->height()) +
        2 * static_cast<size_t>(image->stride(1)) * static_cast<size_t>(image->chromaHeight());
    // The frame holds the picture: the encoder reads it inside avcodec_send_frame (x264 and
    // x265 copy their input), and dropping the frame's last reference returns it to the pool.
    auto* holder = new std::shared_ptr<I420Image>(std::move(image));
    frame->buf[0] = av_buffer_create(
        (*holder)->plane(0), bytes,
        [](void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<I420Image>*>(opaque); },
        holder, AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0]) {
        delete holder;
        throw std::bad_alloc();
    }
    frame->pts = relative.value;
    encodeAndWrite(writer_, codec_.get(), stream_, frame.get(), !settings_.allowFrameReordering,
                   &newestPacketPts_);
}

void VideoEncoderInput::flush() {
    lastInPlace_.reset();
    encodeAndWrite(writer_, codec_.get(), stream_, nullptr, !settings_.allowFrameReordering);
}

bool VideoEncoderInput::acceptTime(MediaTime time) const {
    if (!writer_.sessionStarted.load() || time < writer_.sessionStart)
        return false;
    return !lastTime_ || time > *lastTime_;
}

} // namespace spulwerk::media
