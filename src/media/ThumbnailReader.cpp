#include "media/ThumbnailReader.h"

#include "media/MediaInput.h"

#include <algorithm>
#include <cmath>

namespace spulwerk {

struct ThumbnailReader::Impl {
    media::DecodingStream stream;
    ff::Frame frame = ff::makeFrame();
    ff::Sws scaler;
    int width = 0, height = 0;
    std::vector<double> keyFrames;
    double startSeconds = 0; // the stream's start, which presentation times are counted from
    // Exact readers: the frame decoded last at or before the time asked for, and the one
    // after it, already decoded.
    ff::Frame current, pending;
    double currentTime = 0;

    double secondsOf(const AVFrame* f) const {
        return static_cast<double>(media::presentationTicks(f)) * av_q2d(stream.stream->time_base) -
               startSeconds;
    }
    Result<Thumbnail> scaled(const AVFrame* f);
};

Result<Thumbnail> ThumbnailReader::Impl::scaled(const AVFrame* f) {
    scaler.reset(sws_getCachedContext(scaler.release(), f->width, f->height,
                                      static_cast<AVPixelFormat>(f->format), width, height,
                                      AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler)
        return Error{"Das Vorschaubild konnte nicht verkleinert werden."};
    auto image = std::make_shared<BgraImage>(width, height);
    uint8_t* planes[4] = {image->data(), nullptr, nullptr, nullptr};
    int strides[4] = {image->stride(), 0, 0, 0};
    sws_scale(scaler.get(), f->data, f->linesize, 0, f->height, planes, strides);
    Thumbnail result;
    result.time = secondsOf(f);
    result.image = std::move(image);
    return result;
}

ThumbnailReader::ThumbnailReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ThumbnailReader::~ThumbnailReader() = default;

Result<std::unique_ptr<ThumbnailReader>> ThumbnailReader::open(const std::filesystem::path& path,
                                                               int height, Frames frames) {
    auto opened =
        media::openDecodingStream(path, -1, AVMEDIA_TYPE_VIDEO, [frames](AVCodecContext& c) {
            c.thread_count = 1;
            if (frames == Frames::keyFramesOnly)
                c.skip_frame = AVDISCARD_NONKEY;
            c.skip_loop_filter = AVDISCARD_ALL;
            c.flags2 |= AV_CODEC_FLAG2_FAST;
        });
    if (!opened)
        return opened.error();
    auto impl = std::make_unique<Impl>();
    impl->stream = std::move(opened).value();
    const AVCodecParameters* parameters = impl->stream.stream->codecpar;
    if (parameters->width < 1 || parameters->height < 1 || height < 1)
        return Error{"Die Videospur hat keine Bildgröße."};
    impl->height = height;
    impl->width =
        std::max(1, static_cast<int>(std::lround(static_cast<double>(height) * parameters->width /
                                                 parameters->height)));
    const AVStream* stream = impl->stream.stream;
    const double base = av_q2d(stream->time_base);
    impl->startSeconds =
        stream->start_time != AV_NOPTS_VALUE ? static_cast<double>(stream->start_time) * base : 0;
    const int entries = avformat_index_get_entries_count(stream);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(const_cast<AVStream*>(stream), i);
        if (entry && (entry->flags & AVINDEX_KEYFRAME))
            impl->keyFrames.push_back(static_cast<double>(entry->timestamp) * base -
                                      impl->startSeconds);
    }
    std::sort(impl->keyFrames.begin(), impl->keyFrames.end());
    return std::unique_ptr<ThumbnailReader>(new ThumbnailReader(std::move(impl)));
}

int ThumbnailReader::width() const {
    return impl_->width;
}

int ThumbnailReader::height() const {
    return impl_->height;
}

const std::vector<double>& ThumbnailReader::keyFrameTimes() const {
    return impl_->keyFrames;
}

Result<Thumbnail> ThumbnailReader::keyFrameAt(double seconds) {
    Impl& d = *impl_;
    AVStream* stream = d.stream.stream;
    const double base = av_q2d(stream->time_base);
    // A hair later, so that a key frame's own time finds that key frame.
    const auto target =
        static_cast<int64_t>(std::floor((std::max(0.0, seconds) + d.startSeconds) / base)) + 1;
    int ret = d.stream.seek(target, AVSEEK_FLAG_BACKWARD);
    if (ret < 0 && (ret = d.stream.seek(target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY)) < 0)
        return ff::error(ret);
    // The decoder skips everything but key frames; draining after the first picture makes it
    // give that picture at once whatever delay the stream announces.
    AVCodecContext* decoder = d.stream.decoder.get();
    AVPacket* packet = d.stream.packet.get();
    bool sent = false;
    for (;;) {
        ret = avcodec_receive_frame(decoder, d.frame.get());
        if (ret == 0)
            break;
        if (ret != AVERROR(EAGAIN))
            return ff::error(ret == AVERROR_EOF ? AVERROR_INVALIDDATA : ret);
        if (sent) {
            if ((ret = avcodec_send_packet(decoder, nullptr)) < 0 && ret != AVERROR_EOF)
                return ff::error(ret);
            continue;
        }
        ret = d.stream.readPacket(packet);
        if (ret == AVERROR_EOF) {
            if ((ret = avcodec_send_packet(decoder, nullptr)) < 0 && ret != AVERROR_EOF)
                return ff::error(ret);
            sent = true;
            continue;
        }
        if (ret < 0)
            return ff::error(ret);
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        if (key)
            ret = avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        if (key) {
            if (ret < 0 && ret != AVERROR(EAGAIN))
                return ff::error(ret);
            sent = true;
        }
    }
    Result<Thumbnail> result = d.scaled(d.frame.get());
    av_frame_unref(d.frame.get());
    // After draining the decoder takes packets again only once flushed.
    avcodec_flush_buffers(decoder);
    d.stream.drained = false;
    return result;
}

Result<Thumbnail> ThumbnailReader::frameAt(double seconds) {
    Impl& d = *impl_;
    const double halfFrame = 0.5 / std::max(1.0, av_q2d(d.stream.stream->avg_frame_rate));
    // Decoding on from the frame before is cheaper than a seek within a few seconds.
    const bool onward =
        d.current && d.currentTime <= seconds + halfFrame && seconds - d.currentTime < 4;
    if (!onward) {
        const double base = av_q2d(d.stream.stream->time_base);
        const auto target =
            static_cast<int64_t>(std::floor((std::max(0.0, seconds) + d.startSeconds) / base)) + 1;
        int ret = d.stream.seek(target, AVSEEK_FLAG_BACKWARD);
        if (ret < 0 && (ret = d.stream.seek(target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY)) < 0)
            return ff::error(ret);
        d.current.reset();
        d.pending.reset();
    }
    for (;;) {
        ff::Frame next = std::move(d.pending);
        if (!next) {
            next = ff::makeFrame();
            const int ret = d.stream.receiveFrame(next.get());
            if (ret == AVERROR_EOF)
                break;
            if (ret < 0) {
                d.current.reset();
                return ff::error(ret);
            }
        }
        const double time = d.secondsOf(next.get());
        if (d.current && time > seconds + halfFrame) {
            d.pending = std::move(next);
            break;
        }
        d.current = std::move(next);
        d.currentTime = time;
    }
    if (!d.current)
        return Error{"Die Videospur hat kein Bild."};
    return d.scaled(d.current.get());
}

} // namespace spulwerk
