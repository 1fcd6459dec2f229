// Decodes one video track of a player item ahead of the player on a thread of its own.
#pragma once

#include "media/VideoReader.h"
#include "render/PreviewItem.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace spulwerk {

// Threads: seek() and frameAt() are called from one consumer thread (the player's); the
// decoding thread is the source's own. At most `depth` decoded frames wait besides the one
// being shown. Destruction stops and joins the decoding thread.
class FrameSource {
public:
    FrameSource(PreviewTrack track, int depth, int decoderThreads, std::string threadName);
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    const PreviewTrack& track() const { return track_; }

    // Makes the frame shown at playerTime the next one delivered. Cheap when that frame is
    // already decoded or shortly ahead: the decoder then goes on where it is. After a restart
    // the decoder decodes only what frameAt() waits for, until resumeReadAhead(), so that a
    // seek's frame is composed without the decoder competing for the cores.
    void seek(double playerTime);
    void resumeReadAhead();
    // The frame shown at playerTime (the last one starting at or before it), waiting for the
    // decoder; earlier frames are dropped. Empty when the track has no media there (outside
    // its stretch, or the decoder failed or ended before any frame). Between seeks the times
    // asked for must not decrease.
    std::optional<VideoFrame> frameAt(double playerTime);
    // The time the decoder failed with, for the player's diagnostics.
    std::optional<Error> error() const;

private:
    void run(std::string threadName);
    void restartLocked(double mediaTime);

    const PreviewTrack track_;
    const size_t depth_;
    const int decoderThreads_;
    std::unique_ptr<VideoReader> reader_; // the decoding thread's only

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Protected by mutex_:
    std::deque<VideoFrame> frames_;
    std::optional<VideoFrame> shown_; // the frame last delivered, kept while it is shown
    std::optional<double> seekTo_;    // media time the decoder must restart at
    uint64_t generation_ = 0;         // counts restarts; frames of an older one are dropped
    bool ended_ = false;              // the decoder has delivered its last frame
    bool readAhead_ = false;          // decode up to depth_ frames ahead
    int waiting_ = 0;                 // frameAt() calls waiting for a frame
    bool stopping_ = false;
    std::optional<Error> error_;
    // Last, so that it starts after the fields above exist.
    std::thread thread_;
};

} // namespace spulwerk
