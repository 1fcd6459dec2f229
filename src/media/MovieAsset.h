// MovieAsset: a movie file's tracks (video and audio) with their formats and durations, read
// once when the asset is opened. Readers (VideoReader, AudioPacketReader, AudioPcmReader) open
// the file again on their own, so each reader can run on its own thread.
#pragma once

#include "base/Result.h"
#include "media/EncodedMedia.h"

#include <filesystem>
#include <string>
#include <vector>

namespace spulwerk {

enum class TrackType { video, audio };

struct TrackInfo {
    int streamIndex = -1; // the FFmpeg stream index, what the readers take
    TrackType type = TrackType::video;
    std::string codecName; // "h264", "hevc", "aac", ...
    double durationSeconds = 0;
    int width = 0; // video
    int height = 0;
    double nominalFrameRate = 0;
    int sampleRate = 0; // audio
    int channels = 0;
    EncodedFormat format; // the pass-through hint
};

// Immutable after open(); safe to share between threads.
class MovieAsset {
public:
    // Fails with FFmpeg's message when the file is missing, truncated before its index, or
    // not a movie.
    static Result<MovieAsset> open(const std::filesystem::path& path);
    // What the user reads when open() refused a movie of a recording folder: that it is missing
    // ("source.mov fehlt im Aufnahmeordner") or that it cannot be opened ("source.mov lässt sich
    // nicht öffnen."); FFmpeg's reason is for the log.
    static Error openFailure(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    double durationSeconds() const { return durationSeconds_; }
    const std::vector<TrackInfo>& tracks() const { return tracks_; }
    // The tracks of one type, in the file's order.
    std::vector<TrackInfo> tracks(TrackType type) const;

private:
    std::filesystem::path path_;
    double durationSeconds_ = 0;
    std::vector<TrackInfo> tracks_;
};

} // namespace spulwerk
