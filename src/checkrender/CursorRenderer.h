// CursorRenderer: turns a recording folder into its check video test-output.mov, every frame
// of source.mov unscaled with the raw recorded pointer, click rings, a click lamp and the
// frame's time drawn on top, and the audio tracks copied packet for packet.
//
// Threads: render() is called on the main thread (the thread running the QCoreApplication
// event loop) and returns at once; the run occupies one worker thread of its own, which feeds
// the writer's inputs on the serial queues "vuduzazu.render.video" and
// "vuduzazu.render.audio<i>". progress and completion are always delivered on the main thread
// through the Qt event loop (directly on the worker when no QCoreApplication exists); progress
// reports are queued and may arrive after the frames they describe, but always before the
// completion. Nothing is kept between runs.
#pragma once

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

    // progress: a fraction in [0, 1], every 15th frame at most 0.95, then 1.0 after a
    // successful finish. completion: exactly once, the result or the error (a German message
    // of our own, or a library's message unchanged).
    static void render(const std::filesystem::path& folder, std::function<void(double)> progress,
                       std::function<void(spulwerk::Result<Result>)> completion);

    // What the main window and spulwerk-cli show after a successful run.
    static std::string successText(const Result& result);

    CursorRenderer() = delete;

private:
    static spulwerk::Result<Result> renderSync(const std::filesystem::path& folder,
                                               const std::function<void(double)>& progress);
};

} // namespace spulwerk
