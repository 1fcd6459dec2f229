// VideoReader: demux → threaded decoder → BGRA pool frames; start times resolved to the frame
// shown at that time.
#include "media/VideoReader.h"

#include "media/FfmpegHandles.h"
#include "media/FramePool.h"
#include "media/MediaInput.h"
#include "media/PixelConvert.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <atomic>
#include <deque>
#include <limits>
#include <map>

namespace spulwerk {

struct VideoReader::Impl {
    media::DecodingStream source;
    ff::Frame frame = ff::makeFrame();
    // While resolving a start time: the latest frame before the target.
    ff::Frame candidate = ff::makeFrame();
    bool haveCandidate = false;
    // A decoded frame that waits behind the candidate.
    ff::Frame pending = ff::makeFrame();
    bool havePending = false;
    std::optional<int64_t> target; // stream time base
    std::unique_ptr<FramePool> pool;
    ff::Sws sws;
    // The latest frames the decoder gave, in order, the newest last, and the next one of
    // them to hand out again (recent.size(): the decoder's next frame).
    size_t keepFrames = 0;
    std::deque<ff::Frame> recent;
    size_t replayAt = 0;
    // The newest frame the decoder gave since the last reposition, stream time base.
    std::optional<int64_t> decodedUpTo;

    // Change tracking: frames delivered, the last one as decoded, the frame each pool picture
    // holds (pool pictures live as long as their pool and nobody writes into them once
    // handed out), and the changes of the latest frames, oldest first.
    const uint64_t id = nextReaderId();
    bool changedTilesOnly = true;
    uint64_t delivered = 0;
    ff::Frame previous = ff::makeFrame();
    std::map<const BgraImage*, uint64_t> holds;
    std::deque<std::shared_ptr<const TileChanges>> history; // of frames delivered - size() + 1 …
    static constexpr size_t historyDepth = 64;

    static uint64_t nextReaderId() {
        static std::atomic<uint64_t> next{1};
        return next.fetch_add(1);
    }

    // The tiles in which f differs from the previous frame, when both are 4:2:0 of one size.
    std::shared_ptr<const TileChanges> changesFrom(const AVFrame* f) const {
        if (!previous->data[0] || !media::convertsTiles(f) || previous->format != f->format ||
            previous->width != f->width || previous->height != f->height)
            return nullptr;
        auto changes = std::make_shared<TileChanges>();
        changes->reset(f->width, f->height);
        const uint8_t* const a[3] = {f->data[0], f->data[1], f->data[2]};
        const uint8_t* const b[3] = {previous->data[0], previous->data[1], previous->data[2]};
        changes->compareI420(a, f->linesize, b, previous->linesize);
        return changes;
    }

    // What the picture, which holds frame `held`, lacks of the frame numbered delivered: null
    // when that is not known.
    std::optional<TileChanges> missingIn(uint64_t held) const {
        if (held >= delivered || delivered - held > history.size())
            return std::nullopt;
        TileChanges missing;
        for (size_t i = history.size() - (delivered - held); i < history.size(); ++i) {
            if (!history[i])
                return std::nullopt;
            if (i == history.size() - (delivered - held))
                missing = *history[i];
            else
                missing.add(*history[i]);
        }
        return missing;
    }

    // The next decoded frame: a kept one being replayed, else the decoder's (then kept).
    int nextDecoded(AVFrame* out) {
        if (replayAt < recent.size())
            return av_frame_ref(out, recent[replayAt++].get());
        const int ret = source.receiveFrame(out);
        if (ret < 0)
            return ret;
        decodedUpTo = media::presentationTicks(out);
        if (keepFrames == 0)
            return ret;
        ff::Frame kept = ff::makeFrame();
        if (av_frame_ref(kept.get(), out) < 0)
            return ret; // only nothing kept
        recent.push_back(std::move(kept));
        if (recent.size() > keepFrames)
            recent.pop_front();
        replayAt = recent.size();
        return ret;
    }

    // Index of the kept frame shown at `ticks`, when the kept frames reach that far.
    std::optional<size_t> keptFrameAt(int64_t ticks) const {
        if (recent.empty() || media::presentationTicks(recent.front().get()) > ticks ||
            media::presentationTicks(recent.back().get()) < ticks)
            return std::nullopt;
        size_t index = 0;
        while (index + 1 < recent.size() &&
               media::presentationTicks(recent[index + 1].get()) <= ticks)
            ++index;
        return index;
    }

    // Whether the decoder reaches `ticks` sooner by going on than from the key frame before
    // it: it is still decoding, behind the time, and no key frame lies in between. Going on
    // is exact whatever the index says; the index only tells whether it is the shorter way.
    bool decodesOnTo(int64_t ticks) const {
        if (!decodedUpTo || source.drained || ticks <= *decodedUpTo)
            return false;
        const int entry = av_index_search_timestamp(source.stream, ticks, AVSEEK_FLAG_BACKWARD);
        const AVIndexEntry* key =
            entry >= 0 ? avformat_index_get_entry(source.stream, entry) : nullptr;
        return key && key->timestamp <= *decodedUpTo;
    }

    MediaTime timeOf(const AVFrame* f) const {
        const AVRational tb = source.stream->time_base;
        return {media::presentationTicks(f) * tb.num, tb.den};
    }

    // A frame that differs from the one before only in some tiles converts only those
    // tiles of a picture that held that frame, or those of the frames in between as well.
    Result<VideoFrame> toVideoFrame(const AVFrame* f) {
        if (!pool || pool->width() != f->width || pool->height() != f->height) {
            pool = std::make_unique<FramePool>(f->width, f->height, 0);
            holds.clear();
        }
        std::shared_ptr<const TileChanges> changes = changesFrom(f);
        ++delivered;
        history.push_back(changes);
        if (history.size() > historyDepth)
            history.pop_front();
        std::shared_ptr<BgraImage> image = pool->acquire();
        const auto held = holds.find(image.get());
        std::optional<TileChanges> missing;
        if (held != holds.end() && changedTilesOnly)
            missing = missingIn(held->second);
        holds.erase(image.get());
        if (missing && !missing->all()) {
            media::convertTilesToBgra(f, *image, *missing);
        } else {
            Result<void> converted = media::convertToBgra(f, *image, sws);
            if (!converted)
                return converted.error();
        }
        holds[image.get()] = delivered;
        av_frame_unref(previous.get());
        if (av_frame_ref(previous.get(), f) < 0)
            av_frame_unref(previous.get());
        return VideoFrame{std::move(image), timeOf(f), id, delivered, std::move(changes)};
    }
};

VideoReader::VideoReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoReader::~VideoReader() = default;

Result<std::unique_ptr<VideoReader>> VideoReader::open(const std::filesystem::path& path,
                                                       int streamIndex, Options options) {
    auto opened = media::openDecodingStream(
        path, streamIndex, AVMEDIA_TYPE_VIDEO, [&options](AVCodecContext& decoder) {
            decoder.thread_count = options.threads;
            decoder.thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
            // Damaged slices fail the reader instead of being concealed silently, so that the
            // caller sees the damage and can restart behind it.
            decoder.err_recognition |= AV_EF_EXPLODE;
        });
    if (!opened)
        return opened.error();
    auto impl = std::make_unique<Impl>();
    impl->source = std::move(opened).value();
    impl->changedTilesOnly = options.changedTilesOnly;
    if (options.recentBytes > 0) {
        const AVCodecParameters* par = impl->source.stream->codecpar;
        const int frameBytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(par->format),
                                                        par->width, par->height, 1);
        impl->keepFrames =
            frameBytes > 0 ? options.recentBytes / static_cast<size_t>(frameBytes) : 0;
    }

    std::unique_ptr<VideoReader> reader(new VideoReader(std::move(impl)));
    if (options.startSeconds > 0) {
        Result<void> seeked = reader->seek(options.startSeconds);
        if (!seeked)
            return seeked.error();
    }
    return reader;
}

Result<void> VideoReader::seek(double seconds) {
    Impl& d = *impl_;
    const AVStream* stream = d.source.stream;
    int64_t ts = static_cast<int64_t>(std::llround(seconds / av_q2d(stream->time_base)));
    if (status() != ReaderStatus::failed) {
        std::optional<size_t> kept = d.keptFrameAt(ts);
        // Decoding on starts with the newest frame again: it is the one shown at the time
        // when the decoder's next frame lies beyond it.
        if (!kept && !d.recent.empty() && status() == ReaderStatus::reading && d.decodesOnTo(ts))
            kept = d.recent.size() - 1;
        if (kept) {
            av_frame_unref(d.candidate.get());
            av_frame_unref(d.pending.get());
            d.haveCandidate = d.havePending = false;
            d.replayAt = *kept;
            d.target = ts;
            markReading();
            return {};
        }
    }
    d.recent.clear();
    d.replayAt = 0;
    d.decodedUpTo.reset();
    int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    int ret = d.source.seek(std::max(ts, start), AVSEEK_FLAG_BACKWARD);
    if (ret < 0)
        ret = d.source.seek(start, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    if (ret < 0)
        return ff::error(ret);
    av_frame_unref(d.candidate.get());
    av_frame_unref(d.pending.get());
    d.haveCandidate = d.havePending = false;
    d.target = ts;
    markReading();
    return {};
}

std::optional<VideoFrame> VideoReader::copyNextFrame() {
    Impl& d = *impl_;
    if (status() != ReaderStatus::reading)
        return std::nullopt;
    auto deliver = [&](AVFrame* f) -> std::optional<VideoFrame> {
        Result<VideoFrame> converted = d.toVideoFrame(f);
        av_frame_unref(f);
        if (!converted) {
            markFailed(converted.error());
            return std::nullopt;
        }
        return std::move(converted).value();
    };
    if (d.havePending) {
        d.havePending = false;
        return deliver(d.pending.get());
    }
    for (;;) {
        int ret = d.nextDecoded(d.frame.get());
        if (ret == AVERROR_EOF) {
            if (d.haveCandidate) {
                // The start time lies after the last frame: that frame is the one shown there.
                d.haveCandidate = false;
                d.target.reset();
                return deliver(d.candidate.get());
            }
            markCompleted();
            return std::nullopt;
        }
        if (ret < 0) {
            markFailed(ff::error(ret));
            return std::nullopt;
        }
        if (!d.target)
            return deliver(d.frame.get());
        int64_t pts = media::presentationTicks(d.frame.get());
        if (pts < *d.target) {
            av_frame_unref(d.candidate.get());
            av_frame_move_ref(d.candidate.get(), d.frame.get());
            d.haveCandidate = true;
            continue;
        }
        bool exact = pts == *d.target;
        d.target.reset();
        if (d.haveCandidate && !exact) {
            d.haveCandidate = false;
            av_frame_move_ref(d.pending.get(), d.frame.get());
            d.havePending = true;
            return deliver(d.candidate.get());
        }
        if (d.haveCandidate) {
            av_frame_unref(d.candidate.get());
            d.haveCandidate = false;
        }
        return deliver(d.frame.get());
    }
}

int VideoReader::width() const {
    return impl_->source.stream->codecpar->width;
}
int VideoReader::height() const {
    return impl_->source.stream->codecpar->height;
}

Result<VideoFrame> grabFrame(const std::filesystem::path& path, double seconds, int streamIndex) {
    VideoReader::Options options;
    options.startSeconds = seconds;
    auto reader = VideoReader::open(path, streamIndex, options);
    if (!reader)
        return reader.error();
    std::optional<VideoFrame> frame = reader.value()->copyNextFrame();
    if (frame)
        return std::move(*frame);
    if (auto error = reader.value()->error())
        return *error;
    return Error{"Bei dieser Zeit gibt es kein Bild."};
}

} // namespace spulwerk
