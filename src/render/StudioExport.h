// StudioExport: renders a recording's finished studio video, studio-output.mp4 or .mov in the
// recording folder: the kept stretches joined back to back, every output frame composed and
// encoded as H.264 with the mixed audio as AAC.
//
// Pipeline: the screen and webcam tracks are decoded ahead on threads of their own (a few
// frames deep); the video loop runs on the writer's pull queue "spulwerk.compose.video" and
// composes each frame in bands on a persistent pool of threads, converting every few rows to 4:2:0
// as soon as they are composed, while they are in the cache, into a picture of the writer's I420
// pool (no BGRA canvas); the writer encodes it on its own worker. Audio is mixed and appended on
// "spulwerk.compose.audio0". Memory stays bounded by the read-ahead depth and the writer's pool;
// nothing frame-sized is allocated per frame.
//
// Files: the movie is written to a temporary file beside studio-output.* and renamed over it
// only when it is complete, so an earlier export stays intact until then; a failed or
// cancelled export removes its temporary file and leaves the earlier movie as it was.
//
// Threads: the object belongs to its owner's thread. renderMovie() returns at once; the run
// occupies a thread of the background pool. progress and completion are handed to the Deliver
// given at construction (the Qt main thread in the editor; at once on the export's threads
// without one) while the object exists. progress reports come before the completion; the
// completion runs exactly once per renderMovie(). Destroying the object cancels a run under
// way and returns at once: it waits for nothing.
// The export works from a snapshot of the composition (made with the export canvas), so the
// composition may change or go while it runs.
#pragma once

#include "base/BackgroundJob.h"
#include "base/Result.h"
#include "media/MovieWriter.h"
#include "recording/ProjectSettings.h"
#include "render/CompositionSnapshot.h"
#include "render/SourceDamage.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace spulwerk {

struct RenderResult {
    std::filesystem::path url; // the written movie
    int64_t frames = 0;        // frame slots of the output (n / fps seconds each)
    double seconds = 0;        // frames / fps
    int64_t zoomCount = 0;     // events of the composition's zoom engine, manual ones included
    SourceDamage damage;       // what of source.mov could not be read; the video went around it
    bool operator==(const RenderResult&) const = default;
};

// Knobs for benchmarks; 0 picks the default (composing: all cores the process may use;
// decoding: up to four threads).
struct StudioExportTuning {
    int composeThreads = 0;
    int decodeThreads = 0;
    int readAheadFrames = 2;
    // A frame written into an output picture that holds an earlier frame composes only the
    // rows whose inputs changed since (FrameChanges.h); false composes every frame whole. The
    // movie is the same byte for byte either way.
    bool incremental = true;
    // Told the share of the canvas's pixels composed over all frames once a movie is written
    // (1 when every frame was composed whole); on the export's thread.
    std::function<void(double)> composedShare;
};

class StudioExport {
public:
    using Tuning = StudioExportTuning;

    static constexpr const char* outputBaseName = "studio-output";
    static constexpr int maxRestarts = 12;
    // x264's frame threads for pictures above 1080p: at most encoderThreadPixels / pixels of
    // the picture, but never fewer than minEncoderThreads for that cap.
    static constexpr int64_t encoderThreadPixels = int64_t{16} * 2560 * 1440;
    static constexpr int minEncoderThreads = 8;
    static constexpr const char* cancelledMessage = "Export abgebrochen.";
    static constexpr const char* busyMessage = "Es läuft schon ein Export.";

    explicit StudioExport(std::shared_ptr<const CompositionSnapshot> snapshot, Deliver deliver = {},
                          Tuning tuning = {});
    ~StudioExport();
    StudioExport(const StudioExport&) = delete;
    StudioExport& operator=(const StudioExport&) = delete;

    // Starts the export and returns at once. progress: fractions 0 … 0.97 every 15th frame,
    // then 1.0 after a finished movie. A second call while a run is under way completes at
    // once with "Es läuft schon ein Export.".
    void renderMovie(std::function<void(double)> progress,
                     std::function<void(Result<RenderResult>)> completion);
    // Asks the run under way to stop: its completion then reports "Export abgebrochen.", the
    // temporary file is removed and an earlier movie stays. A run that already finished its
    // movie keeps it. Any thread.
    void cancel();

    // The export itself, on the calling thread; progress is called on the export's threads.
    // cancel() (from another thread) stops it as it stops renderMovie().
    Result<RenderResult> renderMovieSync(const std::function<void(double)>& progress = {});

    // 16 × height / 9 in integer arithmetic.
    static int canvasWidth(int64_t exportHeight) { return static_cast<int>(16 * exportHeight / 9); }
    static std::filesystem::path outputFile(const std::filesystem::path& folder, ExportFormat);
    // H.264 High, no B-frames, W × H × fps × 0.1 bits per second, a key frame every 2 s.
    static VideoSettings videoSettings(int width, int height, int64_t fps);
    // Track i's volume: system audio first (if recorded), then the microphone (if recorded).
    static std::vector<double> trackVolumes(const ProjectSettings&, bool systemAudio,
                                            bool microphone);
    // "Fertig: 12.3 s, 4 Zooms – studio-output.mp4", what the editor and spulwerk-cli show;
    // for a damaged source "Exportiert mit Lücken: …" and one line per kind of damage.
    static std::string successText(const RenderResult&);

private:
    const std::shared_ptr<const CompositionSnapshot> snapshot_;
    const Tuning tuning_;
    BackgroundJob job_;
};

} // namespace spulwerk
