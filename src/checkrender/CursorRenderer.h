// CursorRenderer: turns a recording folder into its check video test-output.mov, every frame
// of source.mov unscaled with the raw recorded pointer, click rings, a click lamp and the
// frame's time drawn on top, and the audio tracks copied packet for packet.
//
// Files: the movie is written to a temporary file beside test-output.mov and renamed over it
// only when it is complete; a failed or cancelled run removes its temporary file and leaves
// an earlier check video as it was.
//
// Threads: the object is a job that belongs to its owner's thread (the main thread, the one
// running the QCoreApplication event loop, by default). render() returns at once; the run
// occupies a thread of the background pool and feeds the writer's inputs on the serial queues
// "spulwerk.render.video" and "spulwerk.render.audio<i>". progress and completion are handed
// to the Deliver given at construction while the object exists; progress reports are queued
// and may arrive after the frames they describe, but always before the completion. Destroying
// the object cancels a run under way and returns at once. Nothing is kept between runs.
#pragma once

#include "base/BackgroundJob.h"
#include "base/MainThread.h"
#include "base/Result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace spulwerk {

class CursorRenderer {
public:
    struct Result {
        std::filesystem::path url; // the written test-output.mov
        int64_t frames = 0;        // video frames appended
        double seconds = 0;        // presentation time of the last appended frame, 0 if none
        bool operator==(const Result&) const = default;
    };

    static constexpr const char* outputFileName = "test-output.mov";
    static constexpr const char* cancelledMessage = "Prüfvideo abgebrochen.";
    static constexpr const char* busyMessage = "Es läuft schon ein Prüfvideo.";

    explicit CursorRenderer(Deliver deliver = mainThreadDeliver());
    ~CursorRenderer();
    CursorRenderer(const CursorRenderer&) = delete;
    CursorRenderer& operator=(const CursorRenderer&) = delete;

    // progress: a fraction in [0, 1], every 15th frame at most 0.95, then 1.0 after a
    // successful finish. completion: exactly once, the result or the error (a German message
    // of our own, or a library's message unchanged). A second call while a run is under way
    // completes at once with "Es läuft schon ein Prüfvideo.".
    void render(const std::filesystem::path& folder, std::function<void(double)> progress,
                std::function<void(spulwerk::Result<Result>)> completion);
    // Asks the run under way to stop: its completion reports "Prüfvideo abgebrochen.". Any
    // thread.
    void cancel();

    // What the main window and spulwerk-cli show after a successful run.
    static std::string successText(const Result& result);

    // The run itself on the calling thread; progress is called on the run's threads.
    static spulwerk::Result<Result> renderSync(const std::filesystem::path& folder,
                                               const std::function<void(double)>& progress,
                                               const CancelFlag& cancel = CancelFlag());

private:
    BackgroundJob job_;
};

} // namespace spulwerk
