// The decoding thread and the consumer's walk along the decoded frames.
#include "preview/FrameSource.h"

#include "media/SeekPolicy.h"

#include <cmath>
#include <pthread.h>

namespace spulwerk {

namespace {

constexpr double timeMargin = SeekPolicy::timeMargin;

} // namespace

FrameSource::FrameSource(PreviewTrack track, int depth, int decoderThreads, std::string threadName)
    : track_(std::move(track)), depth_(static_cast<size_t>(std::max(depth, 1))),
      decoderThreads_(decoderThreads), seekTo_(track_.mediaStart),
      thread_(&FrameSource::run, this, std::move(threadName)) {}

FrameSource::~FrameSource() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::optional<Error> FrameSource::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void FrameSource::restartLocked(double mediaTime) {
    frames_.clear();
    shown_.reset();
    seekTo_ = mediaTime;
    ended_ = false;
    readAhead_ = false;
    error_.reset();
    ++generation_;
}

void FrameSource::resumeReadAhead() {
    {
        std::lock_guard lock(mutex_);
        if (readAhead_)
            return;
        readAhead_ = true;
    }
    changed_.notify_all();
}

void FrameSource::seek(double playerTime) {
    const double mediaTime = track_.mediaTime(std::max(playerTime, track_.at));
    {
        std::lock_guard lock(mutex_);
        const double from = shown_             ? shown_->seconds()
                            : !frames_.empty() ? frames_.front().seconds()
                                               : -1;
        const double decodedUpTo = !frames_.empty() ? frames_.back().seconds() : from;
        const bool onTheWay =
            !seekTo_ && from >= 0 && SeekPolicy::decodesOnTo(mediaTime, from, decodedUpTo);
        if (onTheWay)
            return;
        restartLocked(mediaTime);
    }
    changed_.notify_all();
}

std::optional<VideoFrame> FrameSource::frameAt(double playerTime) {
    if (!track_.covers(playerTime))
        return std::nullopt;
    const double mediaTime = track_.mediaTime(playerTime);
    std::unique_lock lock(mutex_);
    for (;;) {
        // Drop what lies before the frame shown at mediaTime.
        while (!frames_.empty() && frames_.front().seconds() <= mediaTime + timeMargin) {
            shown_ = std::move(frames_.front());
            frames_.pop_front();
            changed_.notify_all();
        }
        const bool nextIsLater = !frames_.empty();
        // A frame that starts exactly at the time is the one shown then, whatever follows.
        const bool exact = shown_ && std::abs(shown_->seconds() - mediaTime) <= timeMargin;
        if (shown_ && (nextIsLater || ended_ || exact))
            return shown_;
        if (!shown_ && nextIsLater) {
            // The time lies before the track's first frame: that frame is the nearest.
            shown_ = std::move(frames_.front());
            frames_.pop_front();
            changed_.notify_all();
            return shown_;
        }
        if (ended_ && !seekTo_)
            return std::nullopt;
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock);
        --waiting_;
    }
}

void FrameSource::run(std::string threadName) {
    pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] {
            return stopping_ || seekTo_ ||
                   (!ended_ && frames_.size() < depth_ && (readAhead_ || waiting_ > 0));
        });
        if (stopping_)
            return;
        const uint64_t generation = generation_;
        std::optional<double> restartAt = std::exchange(seekTo_, std::nullopt);
        lock.unlock();

        std::optional<VideoFrame> frame;
        std::optional<Error> failure;
        if (restartAt) {
            if (!reader_) {
                VideoReader::Options options;
                options.startSeconds = *restartAt;
                options.threads = decoderThreads_;
                options.recentBytes = SeekPolicy::recentBytes;
                auto opened = VideoReader::open(track_.file, track_.streamIndex, options);
                if (opened)
                    reader_ = std::move(opened).value();
                else
                    failure = opened.error();
            } else if (Result<void> sought = reader_->seek(*restartAt); !sought) {
                failure = sought.error();
            }
        }
        if (reader_ && !failure) {
            frame = reader_->copyNextFrame();
            if (!frame && reader_->error())
                failure = reader_->error();
        }

        lock.lock();
        if (generation != generation_)
            continue; // a seek came in meanwhile; its restart is pending
        if (frame && frame->seconds() < track_.mediaStart + track_.duration + timeMargin) {
            frames_.push_back(std::move(*frame));
        } else {
            ended_ = true;
            if (failure)
                error_ = failure;
        }
        changed_.notify_all();
    }
}

} // namespace spulwerk
