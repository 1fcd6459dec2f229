// Exact frame grabs from one movie with a decoder that stays open: a grab shortly after the
// previous one decodes on from there, one shortly before it replays the decoded frames kept
// (a third of a second at 1080p), instead of reopening the file and starting at a key frame.
#pragma once

#include "base/Result.h"
#include "media/VideoReader.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace spulwerk {

// Threads: grab() may be called from any thread; calls are serialised. Frames are the reader's
// pool frames and may outlive the grabber.
class FrameGrabber {
public:
    // streamIndex -1: the file's first video track; threads 0: one per core the process may
    // use. Opening is deferred to the first grab.
    explicit FrameGrabber(std::filesystem::path path, int streamIndex = -1, int threads = 0);
    ~FrameGrabber();
    FrameGrabber(const FrameGrabber&) = delete;
    FrameGrabber& operator=(const FrameGrabber&) = delete;

    // The frame shown at `seconds` (the last one starting at or before it; the first frame for
    // earlier times), decoded exactly. Fails with FFmpeg's message, or when the movie has no
    // frame at all; the next grab then starts over.
    Result<VideoFrame> grab(double seconds);

private:
    Result<void> reposition(double seconds);

    const std::filesystem::path path_;
    const int streamIndex_;
    const int threads_;
    std::mutex mutex_;
    // Protected by mutex_:
    std::unique_ptr<VideoReader> reader_;
    std::optional<VideoFrame> current_; // the frame last grabbed
    std::optional<VideoFrame> next_;    // the one after it, already decoded
    bool ended_ = false;                // nothing follows next_ (or current_)
};

} // namespace spulwerk
