// Decodes a cut video track ahead of its consumer (the export's video loop, the preview) on a
// thread of its own, a few frames deep, so that decoding overlaps composing and encoding.
#pragma once

#include "base/Result.h"
#include "media/CutComposition.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace spulwerk {

// Behaves like the reader it wraps, seen from one consumer thread: next() returns the frames
// in order and, once it has returned nothing, status() and error() are the reader's final
// ones (completed or failed). Until then status() is reading.
// Memory: at most `depth` decoded frames wait here besides the ones the consumer holds.
// Destruction stops the decoding thread (after the frame it is decoding) and joins it.
class ReadAhead {
public:
    ReadAhead(std::unique_ptr<CutVideoReader> reader, int depth);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Blocks until the next frame is decoded; empty at the end of the track or after a failure.
    std::optional<VideoFrame> next();
    ReaderStatus status() const;
    std::optional<Error> error() const;

private:
    void run();

    const std::unique_ptr<CutVideoReader> reader_; // the decoding thread's only
    const size_t depth_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Protected by mutex_:
    std::deque<VideoFrame> frames_;
    bool ended_ = false;     // the reader delivered its last frame
    bool delivered_ = false; // next() has returned empty
    bool stopping_ = false;
    ReaderStatus finalStatus_ = ReaderStatus::reading;
    std::optional<Error> finalError_;
    // Last, so that it starts after the fields above exist.
    std::thread thread_;
};

} // namespace spulwerk
