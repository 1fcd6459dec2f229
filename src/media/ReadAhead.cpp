// Read-ahead of one cut video track.
#include "media/ReadAhead.h"

#include <algorithm>

namespace spulwerk {

ReadAhead::ReadAhead(std::unique_ptr<CutVideoReader> reader, int depth)
    : reader_(std::move(reader)), depth_(static_cast<size_t>(std::max(1, depth))),
      thread_([this] { run(); }) {}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ReadAhead::run() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || frames_.size() < depth_; });
            if (stopping_)
                return;
        }
        std::optional<VideoFrame> frame = reader_->copyNextFrame();
        std::lock_guard lock(mutex_);
        if (!frame) {
            ended_ = true;
            finalStatus_ = reader_->status();
            finalError_ = reader_->error();
            changed_.notify_all();
            return;
        }
        frames_.push_back(std::move(*frame));
        changed_.notify_all();
    }
}

std::optional<VideoFrame> ReadAhead::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !frames_.empty() || ended_; });
    if (frames_.empty()) {
        delivered_ = true;
        return std::nullopt;
    }
    VideoFrame frame = std::move(frames_.front());
    frames_.pop_front();
    changed_.notify_all();
    return frame;
}

ReaderStatus ReadAhead::status() const {
    std::lock_guard lock(mutex_);
    return delivered_ ? finalStatus_ : ReaderStatus::reading;
}

std::optional<Error> ReadAhead::error() const {
    std::lock_guard lock(mutex_);
    return delivered_ ? finalError_ : std::nullopt;
}

} // namespace spulwerk
