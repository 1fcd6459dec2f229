// Small pictures of a movie's video track for the editor's timeline, made at low cost: one
// decoder thread without the loop filter, scaled down straight from the decoder's planes. A
// key-frame reader decodes nothing but key frames, so a key frame of a 1080p recording costs
// a few milliseconds; an exact reader decodes every frame, for the pictures between them.
//
// Threads: one reader is used from one thread at a time.
#pragma once

#include "base/BgraImage.h"
#include "base/Result.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace spulwerk {

struct Thumbnail {
    std::shared_ptr<const BgraImage> image; // opaque BGRA, the reader's thumbnail size
    double time = 0;                        // presentation time of the key frame, seconds
};

class ThumbnailReader {
public:
    enum class Frames { keyFramesOnly, every };
    // The first video track; thumbnails are `height` pixels high, as wide as the picture's
    // aspect gives.
    static Result<std::unique_ptr<ThumbnailReader>>
    open(const std::filesystem::path& path, int height, Frames frames = Frames::keyFramesOnly);
    ~ThumbnailReader();

    int width() const;
    int height() const;
    // The key frames' times from the file's index, ascending; empty when the index has none
    // (then any time may be asked for, and the key frame before it is found by seeking).
    const std::vector<double>& keyFrameTimes() const;
    // The key frame shown at `seconds` (the last one at or before it). Key-frame readers only.
    Result<Thumbnail> keyFrameAt(double seconds);
    // The frame shown at `seconds`, exactly (the last one starting at or before it; the first
    // for earlier times). Exact readers only; cheapest for times in ascending order, which
    // decode on from the previous one.
    Result<Thumbnail> frameAt(double seconds);

    struct Impl;

private:
    explicit ThumbnailReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace spulwerk
