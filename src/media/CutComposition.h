// The cut composition of the studio export: the kept stretches of the recording joined back to
// back on the output clock, per track (screen, webcam, every audio track), with empty stretches
// where a track has no media; plus the readers over it: frames with their output times, and the
// audio mix with per-track volumes.
//
// All segment times lie on a 1/600 s grid (the composition's media timescale).
// Threads: the value types are plain data; each reader is used from one thread at a time.
#pragma once

#include "base/Result.h"
#include "media/MovieAsset.h"
#include "media/VideoReader.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace spulwerk {

struct SourceRange {
    double start = 0; // seconds on the source movie's clock
    double end = 0;
    bool operator==(const SourceRange&) const = default;
};

// Source [sourceStart, sourceEnd) plays at output [outputStart, outputStart + length).
struct CutSegment {
    double sourceStart = 0;
    double sourceEnd = 0;
    double outputStart = 0;
    double length() const { return sourceEnd - sourceStart; }
    double outputEnd() const { return outputStart + length(); }
    bool operator==(const CutSegment&) const = default;
};

struct CutTrack {
    std::filesystem::path file;
    int streamIndex = -1;
    TrackType type = TrackType::video;
    std::vector<CutSegment> segments; // ascending output times; gaps are empty stretches
    double fileSeconds = 0;           // the track's own length in its file
    double outputEnd() const { return segments.empty() ? 0 : segments.back().outputEnd(); }
    // The source time shown at an output time, or empty inside an empty stretch / past the end.
    std::optional<double> sourceTime(double outputSeconds) const;
};

struct CutComposition {
    std::vector<CutTrack> videoTracks; // the screen first, the webcam second (when there is one)
    std::vector<CutTrack> audioTracks; // in the source movie's order
    double durationSeconds() const;
};

// Rounds to the composition's 1/600 s grid.
double toCutTimescale(double seconds);

// Each kept range after the previous one, from output 0.
std::vector<CutSegment> backToBackSegments(const std::vector<SourceRange>& kept);
// The webcam's share of the kept ranges: the webcam movie's time 0 lies at source time
// `webcamOffset`; before it the track is empty, after `webcamDuration` nothing fills the rest.
std::vector<CutSegment> webcamSegments(const std::vector<SourceRange>& kept, double webcamDuration,
                                       double webcamOffset);

struct CutSources {
    std::filesystem::path sourceMovie;                // source.mov
    std::optional<std::filesystem::path> webcamMovie; // only when the webcam is to be shown
    double webcamOffset = 0;
    std::vector<SourceRange> kept; // the edit timeline's kept segments
};

// Errors: "Es bleibt nichts übrig - alles ist weggeschnitten." without kept ranges, "source.mov
// fehlt im Aufnahmeordner" or "source.mov lässt sich nicht öffnen." when the source is missing
// or cannot be opened (then the library's reason goes to the log), "In source.mov ist keine
// Videospur." when it has no video. A webcam movie that cannot be opened or has no video only
// leaves the composition without a webcam track.
Result<CutComposition> makeCutComposition(const CutSources& sources);

// Frames of one cut video track with their output times, from an output time on. A frame that
// starts before its segment is shown from the segment's start.
class CutVideoReader : public ReaderState {
public:
    static Result<std::unique_ptr<CutVideoReader>>
    open(const CutTrack& track, double fromOutputSeconds = 0, int threads = 0);
    // time is output time. Empty at the end of the track or after a failure (status()).
    std::optional<VideoFrame> copyNextFrame();

private:
    CutVideoReader() = default;
    Result<void> enterSegment(size_t index, double fromOutputSeconds);

    CutTrack track_;
    std::unique_ptr<VideoReader> reader_;
    size_t segment_ = 0;
};

// The export's mix of the cut audio tracks as 48 kHz stereo float, interleaved. Track i gets
// volume vᵢ / peak in the mix (peak = max(1, max vᵢ), so no mixer volume exceeds 1); when
// |peak − 1| > 0.001 the mixed samples are multiplied by peak and limited to −1 … 1 again, which
// restores the requested levels, with hard clipping where gains above 1 overdrive.
class AudioMixReader : public ReaderState {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;
    static constexpr int framesPerBuffer = 4096;

    struct Buffer {
        std::vector<float> samples; // frames × 2
        int frames = 0;
        MediaTime time; // output time of the first frame, 1/48000
    };

    // volumes[i] belongs to tracks[i]; missing volumes are 1.
    static Result<std::unique_ptr<AudioMixReader>> open(const std::vector<CutTrack>& tracks,
                                                        const std::vector<double>& volumes);
    ~AudioMixReader();

    // Empty at the end (the end of the longest track) or after a failure. A stretch a track
    // cannot read (its source breaks off, a packet does not decode) is mixed as silence.
    std::optional<Buffer> copyNextBuffer();
    // Per track, the source stretches that were mixed as silence because they could not be
    // read, in reading order (touching pieces not yet joined).
    std::vector<std::vector<SourceRange>> lostStretches() const;

    static double peak(const std::vector<double>& volumes);
    // Multiplies by peak and clips to −1 … 1, or leaves the samples alone when peak is 1.
    static void restorePeak(float* samples, size_t count, double peak);

    struct TrackReader;

private:
    AudioMixReader() = default;
    std::vector<std::unique_ptr<TrackReader>> tracks_;
    std::vector<double> mixVolumes_;
    double peak_ = 1;
    int64_t position_ = 0;
    int64_t end_ = 0;
    std::vector<float> scratch_;
};

} // namespace spulwerk
