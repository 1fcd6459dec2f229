// VideoReader: decodes one video track (H.264, HEVC, anything FFmpeg decodes) to BGRA frames
// with their presentation times, using FFmpeg's frame and slice threads.
//
// Threads: one reader is used from one thread at a time; different readers are independent.
// Ownership: frames come from the reader's pool and go back when the caller drops them; a
// frame may outlive the reader.
// Failure: a damaged file stops the reader with status() failed and error() carrying FFmpeg's
// message; copyNextFrame() then returns nothing. The caller may open a new reader (or seek()
// this one) behind the damaged point and go on from there.
#pragma once

#include "base/BgraImage.h"
#include "base/Result.h"
#include "media/MediaTime.h"
#include "media/TileChanges.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace spulwerk {

enum class ReaderStatus { reading = 1, completed = 2, failed = 3 };

// What every reader reports: reading until the end or the first failure, and that failure.
class ReaderState {
public:
    ReaderStatus status() const { return status_; }
    const std::optional<Error>& error() const { return error_; }

protected:
    ReaderState() = default;
    ~ReaderState() = default;

    void markCompleted() { status_ = ReaderStatus::completed; }
    void markFailed(std::optional<Error> error) {
        status_ = ReaderStatus::failed;
        error_ = std::move(error);
    }
    // A reader that repositions starts over, its failure forgotten.
    void markReading() {
        status_ = ReaderStatus::reading;
        error_.reset();
    }

private:
    ReaderStatus status_ = ReaderStatus::reading;
    std::optional<Error> error_;
};

struct VideoFrame {
    std::shared_ptr<const BgraImage> image; // opaque BGRA, the track's size
    MediaTime time;                         // presentation time in the track's time base, as stored
    // The reader that decoded the frame (a number no other reader of the process has) and
    // the frame's number among those it delivered, from 1; changes, when known: the tiles in
    // which the picture differs from that reader's frame numbered serial - 1.
    uint64_t reader = 0, serial = 0;
    std::shared_ptr<const TileChanges> changes;
    double seconds() const { return time.seconds(); }
};

class VideoReader : public ReaderState {
public:
    struct Options {
        // The first frame delivered is the one shown at this time (the last one that starts
        // at or before it), then every later frame.
        double startSeconds = 0;
        int threads = 0; // 0: as many as the machine has
        // Decoded frames kept, up to this many bytes, so that a seek back to one of the
        // latest frames decoded (those passed on the way to a seek's frame included) replays
        // them instead of decoding from the key frame again. 0: none kept.
        size_t recentBytes = 0;
        // A frame whose picture goes into a pool picture that holds an earlier frame converts
        // only the tiles that changed since; false converts every frame whole. The pixels are
        // the same either way.
        bool changedTilesOnly = true;
    };

    // streamIndex -1: the file's first video track.
    static Result<std::unique_ptr<VideoReader>> open(const std::filesystem::path& path,
                                                     int streamIndex, Options options);
    static Result<std::unique_ptr<VideoReader>> open(const std::filesystem::path& path,
                                                     int streamIndex = -1) {
        return open(path, streamIndex, Options{});
    }
    ~VideoReader();

    // Blocks while decoding. Empty at the end of the track or after a failure (see status()).
    std::optional<VideoFrame> copyNextFrame();
    // Repositions as if opened with startSeconds = seconds; clears a failure. Within the
    // recent frames kept (Options::recentBytes) it replays them and the decoder goes on
    // behind them.
    Result<void> seek(double seconds);

    int width() const;
    int height() const;

    struct Impl;

private:
    explicit VideoReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The frame shown at `seconds` (exact frame grab), from the file's first video track.
Result<VideoFrame> grabFrame(const std::filesystem::path& path, double seconds,
                             int streamIndex = -1);

} // namespace spulwerk
