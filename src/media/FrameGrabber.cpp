// Deciding between decoding on and repositioning, then walking to the frame shown at the time.
#include "media/FrameGrabber.h"

#include "base/BandPool.h"
#include "media/SeekPolicy.h"

namespace spulwerk {

FrameGrabber::FrameGrabber(std::filesystem::path path, int streamIndex, int threads)
    : path_(std::move(path)), streamIndex_(streamIndex), threads_(threads) {}

FrameGrabber::~FrameGrabber() = default;

Result<void> FrameGrabber::reposition(double seconds) {
    current_.reset();
    next_.reset();
    ended_ = false;
    if (reader_) {
        Result<void> sought = reader_->seek(seconds);
        if (sought)
            return {};
        reader_.reset();
    }
    VideoReader::Options options;
    options.startSeconds = seconds;
    // FFmpeg's own choice (a thread more than the cores) is slower for a grab on a small
    // machine: the frame threads wait for each other and the extra frame in flight is wasted.
    options.threads = threads_ > 0 ? threads_ : BandPool::availableCores();
    options.recentBytes = SeekPolicy::recentBytes;
    auto opened = VideoReader::open(path_, streamIndex_, options);
    if (!opened)
        return opened.error();
    reader_ = std::move(opened).value();
    return {};
}

Result<VideoFrame> FrameGrabber::grab(double seconds) {
    std::lock_guard lock(mutex_);
    const double reached = next_ ? next_->seconds() : current_ ? current_->seconds() : -1;
    const bool onTheWay =
        reader_ && current_ && SeekPolicy::decodesOnTo(seconds, current_->seconds(), reached);
    if (!onTheWay) {
        if (Result<void> moved = reposition(seconds); !moved)
            return moved.error();
        // After a reposition the first frame is the one shown at the time.
        current_ = reader_->copyNextFrame();
        if (!current_) {
            std::optional<Error> error = reader_->error();
            reader_.reset();
            return error ? *error : Error{"Bei dieser Zeit gibt es kein Bild."};
        }
    }
    while (!ended_) {
        if (!next_) {
            next_ = reader_->copyNextFrame();
            if (!next_) {
                // The end, or damage behind the frame shown: that frame stays valid.
                ended_ = true;
                break;
            }
        }
        if (next_->seconds() > seconds + SeekPolicy::timeMargin)
            break;
        current_ = std::move(next_);
        next_.reset();
    }
    return *current_;
}

} // namespace spulwerk
