// StudioExport: renders a recording's finished studio video, studio-output.mp4 or .mov in the
// recording folder: the kept stretches joined back to back, every output frame composed and
// encoded as H.264 with the mixed audio as AAC.
//
// Pipeline: the screen and webcam tracks are decoded ahead on threads of their own (a few
// frames deep); the video loop runs on the writer's pull queue "compose.video" and composes
// each frame straight into a buffer of the writer's pixel-buffer pool, split into bands on a
// persistent pool of threads; the writer converts and encodes on its own worker. Audio is
// mixed and appended on "compose.audio0". Memory stays bounded by the read-ahead depth and
// the writer's pool; nothing frame-sized is allocated per frame.
//
// Threads: renderMovie() returns at once; the export runs on a thread owned by this object.
// progress and completion are handed to the Deliver function given at construction (the Qt
// main thread in the editor); without one they run on the export's own thread. progress
// reports come before the completion; the completion runs exactly once.
// Ownership: the Composition (whose canvas is the export size) must outlive this object and
// must not change its settings while an export runs. Destroying the object waits for a
// running export to end.
#pragma once

#include "base/Deliver.h"
#include "base/Result.h"
#include "media/MovieWriter.h"
#include "recording/ProjectSettings.h"
#include "render/SourceDamage.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace spulwerk {

class Composition;

struct RenderResult {
    std::filesystem::path url; // the written movie
    int64_t frames = 0;        // frame slots of the output (n / fps seconds each)
    double seconds = 0;        // frames / fps
    int64_t zoomCount = 0;     // events of the composition's zoom engine, manual ones included
    SourceDamage damage;       // what of source.mov could not be read; the video went around it
    bool operator==(const RenderResult&) const = default;
};

// Knobs for benchmarks; 0 picks the default (all cores the process may use).
struct StudioExportTuning {
    int composeThreads = 0;
    int decodeThreads = 0;
    int readAheadFrames = 3;
};

class StudioExport {
public:
    using Tuning = StudioExportTuning;

    static constexpr const char* outputBaseName = "studio-output";
    static constexpr int maxRestarts = 12;

    explicit StudioExport(Composition& composition, Deliver deliver = {}, Tuning tuning = {});
    ~StudioExport();
    StudioExport(const StudioExport&) = delete;
    StudioExport& operator=(const StudioExport&) = delete;

    // Starts the export and returns at once (an earlier run of this object is waited for
    // first). progress: fractions 0 … 0.97 every 15th frame, then 1.0 after a finished movie.
    void renderMovie(std::function<void(double)> progress,
                     std::function<void(Result<RenderResult>)> completion);
    // The export itself, on the calling thread; progress is called on the export's threads.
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
    void deliver(std::function<void()> work) const;

    Composition& composition_;
    const Deliver deliver_;
    const Tuning tuning_;
    std::thread worker_; // the thread of the last renderMovie(); joined before the next
};

} // namespace spulwerk
