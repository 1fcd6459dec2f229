// The screen recorder: one display, one window or a region of a display into a recording
// folder (source.mov with its sound tracks, pointer.json, the cursor images, capture.json),
// with its companions for the pointer, the window's frame and the webcam.
#pragma once

#include "base/Deliver.h"
#include "base/Rect.h"
#include "base/Result.h"
#include "capture/JournalWriter.h"
#include "capture/PointerRecorder.h"
#include "capture/ScreenIntake.h"
#include "capture/WebcamRecorder.h"
#include "capture/WindowFrameTracker.h"
#include "platform/CaptureServices.h"
#include "platform/Displays.h"
#include "platform/WindowList.h"
#include "recording/CaptureInfo.h"
#include "recording/Geometry.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace spulwerk {

// Threads:
// - construct, start(), stop() and the destructor on the main thread (the Qt event loop's
//   thread; a QCoreApplication must exist), never on a worker: the companions' timers and
//   event monitors are created by start() on the calling thread. start() blocks until the
//   capture runs.
// - snapshot() from any thread.
// - Picture frames and sound arrive on the captures' threads "spulwerk.capture.video",
//   "spulwerk.capture.systemaudio" and "spulwerk.capture.microphone" (ScreenIntake).
// - stop() finishes on a thread of its own; its completion and every onStreamError call are
//   delivered on the main thread, except "Es lief keine Aufnahme.", reported at once. They are
//   dropped when the recorder is gone by then; the destructor waits for a finish under way.
// Locks: the intake's lock over the time base and counters is taken before the pointer
// recorder's, never after it.
class Recorder {
public:
    struct Source {
        enum class Kind { display, window, region };
        Kind kind = Kind::display;
        // display and region: the recorded display. window: the main display, whose id and
        // scale the window's geometry uses.
        DisplayInfo display;
        WindowInfo window; // window only
        // region only: whole points relative to the display's top-left corner.
        Rect region;

        static Source forDisplay(DisplayInfo display);
        static Source forWindow(WindowInfo window, DisplayInfo mainDisplay);
        static Source forRegion(DisplayInfo display, Rect region);
        bool operator==(const Source&) const = default;
    };

    struct Options {
        Source source;
        // Processes whose windows are left out of display and region pictures (our own, with
        // the recording's panels).
        std::vector<uint32_t> excludedApplications;
        int fps = 60;
        bool systemAudio = true;
        bool microphone = true;
        bool webcam = false;
        bool operator==(const Options&) const = default;
    };

    struct Stats {
        double duration = 0;
        int64_t framesWritten = 0;
        int64_t framesSkippedIdle = 0;
        int64_t framesDropped = 0;
        int64_t pointerEvents = 0;
        bool operator==(const Stats&) const = default;
    };

    // The platform services a recording uses; tests hand in fakes for any of them.
    using Platform = CaptureServices;

    using Completion = std::function<void(Result<Stats>)>;

    static constexpr const char* noRecordingMessage = "Es lief keine Aufnahme.";
    static constexpr const char* noFrameMessage =
        "Es wurde kein einziges Bild aufgenommen. Fehlt die Berechtigung für die "
        "Bildschirmaufnahme?";
    static constexpr const char* finishFailedMessage =
        "Die Aufnahme konnte nicht abgeschlossen werden.";

    // Creates the pointer recorder; touches neither the disk nor the capture.
    Recorder(Options options, std::filesystem::path folder, Platform platform);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Creates the folder and source.mov, starts the companions and the capture; on return the
    // capture runs. A failure carries the folder's, the writer's or the capture's message.
    // Once only.
    Result<void> start();

    // Stops the pointer recorder, then (when a capture was set up) the capture, and finishes
    // the files. A second stop, or one before start set up the capture, reports
    // "Es lief keine Aufnahme." at once.
    void stop(Completion completion);

    // Live statistics; zero until the first sample opened the session.
    Stats snapshot() const;

    // Called on the main thread when a capture ends by itself or the writer fails while
    // recording. The recorder does not stop itself; its owner decides.
    std::function<void(const Error&)> onStreamError;

    // The webcam's live picture, or null when no webcam is recorded.
    std::shared_ptr<WebcamPreview> webcamPreviewLayer() const;

    const std::filesystem::path& folder() const { return folder_; }
    // Set by start(): the even pixel size and the geometry of the recording.
    const std::optional<Geometry>& geometry() const { return geometry_; }

private:
    struct Captures; // the running screen and sound captures ("the stream")

    Result<void> startSteps();
    Result<void> createFolder();
    void fixGeometry();
    Result<void> openJournal();
    Result<void> writeStartInfo();
    CaptureInfo infoKnownAtStart() const;
    std::string countsLine() const; // the journal's thread
    void undoStart();
    void startWindowTracking();
    Result<void> createWriter();
    Result<void> setUpCaptures();
    void startWebcam();
    Result<void> startCaptures();
    void finish(Completion completion);
    Result<Stats> finishFiles(const ScreenIntake::State& state, double endTime);
    void reportStreamError(const Error& error) const;

    const std::filesystem::path folder_;
    const Options options_;
    Platform platform_;
    DeliveryLifetime lifetime_;
    const Deliver toOwner_; // the main thread, while this recorder exists

    std::unique_ptr<PointerRecorder> pointer_;
    std::unique_ptr<WebcamRecorder> webcamRecorder_;
    std::shared_ptr<WebcamPreview> webcamPreview_; // set by start(), main thread
    // Shared, so that the main thread can still stop it when the recorder is gone.
    std::shared_ptr<WindowFrameTracker> windowTracker_;
    std::optional<Rect> initialWindowFrame_;
    std::optional<std::string> windowTitleForInfo_;
    std::optional<Geometry> geometry_;
    double scale_ = 1;
    int microphoneChannels_ = 1;
    bool started_ = false;       // main thread only
    bool createdFolder_ = false; // start() made the folder, so a failed start removes it

    std::unique_ptr<Captures> stream_; // main thread only; cleared by stop()
    std::thread finishThread_;         // main thread starts and joins it
    // Last, so that it goes first: the writer's threads end while everything else still exists.
    std::unique_ptr<ScreenIntake> intake_;
    // After the intake, so that it goes before: its thread reads the intake's counters.
    // Shared only so that the window tracker, stopped later on the main thread, can hold it
    // weakly.
    std::shared_ptr<JournalWriter> journal_;
};

} // namespace spulwerk
