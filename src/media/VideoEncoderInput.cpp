// Video encoding for the writer: pool frames to YUV (libyuv), then the software encoders
// or, for VAAPI, an upload to a hardware frame first.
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
      pool_(settings.width, settings.height, std::max(1, settings.queueDepth) + 2) {
    pool_.setOnRelease([this] { trySchedulePull(); });
}

VideoEncoderInput::~VideoEncoderInput() {
    joinWorker();
    pool_.setOnRelease(nullptr);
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

bool VideoEncoderInput::appendPixelBuffer(std::shared_ptr<BgraImage> image, MediaTime time) {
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

bool VideoEncoderInput::appendPixels(BgraConstView pixels, MediaTime time) {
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

int64_t VideoEncoderInput::defaultDuration() const {
    double fps = settings_.expectedFrameRate > 0 ? settings_.expectedFrameRate : 30;
    return std::max<int64_t>(1, av_rescale_q(1, av_d2q(1.0 / fps, 100000), stream_->time_base));
}

void VideoEncoderInput::process(Item& item) {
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

void VideoEncoderInput::flush() {
    encodeAndWrite(writer_, codec_.get(), stream_, nullptr, !settings_.allowFrameReordering);
}

bool VideoEncoderInput::acceptTime(MediaTime time) const {
    if (!writer_.sessionStarted.load() || time < writer_.sessionStart)
        return false;
    return !lastTime_ || time > *lastTime_;
}

} // namespace spulwerk::media
