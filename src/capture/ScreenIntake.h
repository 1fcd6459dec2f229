// The inner half of the screen recorder: source.mov's writer with its encoder settings, the
// intake that decides which picture frames are written, skipped as idle or dropped, and the
// recording's time zero, against which every other capture time is measured.
#pragma once

#include "base/Result.h"
#include "media/MovieWriter.h"
#include "platform/AudioCapture.h"
#include "platform/ScreenCapture.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace spulwerk {

// Threads:
// - makeWriter(), finish() and the writer accessors on the owner's thread (the recorder's
//   start and finish).
// - screenFrame() on the screen capture's thread ("spulwerk.capture.video"), systemAudio() and
//   microphone() on their captures' threads ("spulwerk.capture.systemaudio",
//   "spulwerk.capture.microphone"); the three run concurrently. Each writer input is fed only
//   from its own thread; appends happen outside the lock.
// - state(), locked() and beginSessionIfNeeded() from any thread.
// Nothing here ever waits for the encoder: a frame the video input is not ready for is
// dropped and counted at once, an audio chunk dropped silently.
class ScreenIntake {
public:
    struct Settings {
        std::filesystem::path folder;
        int pixelWidth = 0; // even
        int pixelHeight = 0;
        int fps = 60;
        bool systemAudio = false;
        // Set: a microphone track with this many channels (the microphone's own count).
        std::optional<int> microphoneChannels;
    };

    // The time base and the counters, all guarded by one lock.
    struct State {
        bool sessionStarted = false;
        double t0Host = 0;  // presentation time of the sample that opened the session
        double t0Media = 0; // host clock when that sample was handled
        double lastPTS = 0; // latest presentation time written (picture or sound)
        int64_t framesWritten = 0;
        int64_t framesSkippedIdle = 0;
        int64_t framesDropped = 0;
        bool finished = false;
        bool operator==(const State&) const = default;
    };

    static constexpr const char* fileName = "source.mov";
    // Frames the video input holds before it reports busy: the capture stream's queue depth.
    // Each is a picture in the grabber's shared memory (X11Grabber::kHeldSlots is this plus
    // two). Ten, 167 ms at 60 fps: on two busy cores libx264 has runs of encodes that take
    // 25-35 ms each, and six frames of slack dropped a frame in some of them.
    static constexpr int queueDepth = 10;

    // HEVC's rate for the size (0.08 bit per pixel and frame, truncated); an H.264 fallback
    // gets a multiple of it (MovieWriter's encoder choice).
    static int64_t averageBitRate(int width, int height, int fps);
    // AAC: 192 kbit/s for stereo and more, 128 kbit/s for mono.
    static AudioSettings audioSettings(int channels);

    // Creates source.mov (an old one is removed first) with its video track and the audio
    // tracks asked for, and starts writing; the session opens with the first sample. Failures:
    // "Videospur konnte nicht angelegt werden.", "Spur für den Systemton konnte nicht angelegt
    // werden.", "Spur für das Mikrofon konnte nicht angelegt werden.", the writer's own error or
    // "Die Aufnahmedatei konnte nicht geöffnet werden.".
    static Result<std::unique_ptr<ScreenIntake>> makeWriter(const Settings& settings);

    ~ScreenIntake();
    ScreenIntake(const ScreenIntake&) = delete;
    ScreenIntake& operator=(const ScreenIntake&) = delete;

    // Opens the writer's session at `presentationTime` unless that has happened; true when the
    // session is open. The first picture frame calls it and fixes time zero; sound that comes
    // before it is dropped.
    bool beginSessionIfNeeded(double presentationTime);

    void screenFrame(const CaptureFrame& frame);
    void systemAudio(const AudioChunk& chunk);
    void microphone(const AudioChunk& chunk);

    State state() const;
    // Runs `work` with the lock held (the recorder's snapshot reads the pointer recorder's
    // count inside it: this lock is always taken first).
    template <typename Work> auto locked(Work&& work) const {
        std::lock_guard lock(mutex_);
        return work(state_);
    }
    // Sets `finished` and returns the state as it was, once; nothing on later calls.
    std::optional<State> finish();

    // Called once, on the thread whose append found the writer failed, with the writer's
    // error; set before the captures start.
    std::function<void(const Error&)> onWriterFailed;
    // Called once, with the lock held, when the session opens, with t0Host and t0Media;
    // set before the captures start. It must only queue (the recorder journals the time base).
    std::function<void(double t0Host, double t0Media)> onSessionStarted;

    MovieWriter& writer() { return *writer_; }
    MovieWriterInput* videoInput() const { return videoInput_; }
    MovieWriterInput* systemAudioInput() const { return systemAudioInput_; }
    MovieWriterInput* microphoneInput() const { return microphoneInput_; }

private:
    explicit ScreenIntake(std::unique_ptr<MovieWriter> writer) : writer_(std::move(writer)) {}
    void appendAudio(MovieWriterInput* input, int channels, const AudioChunk& chunk);
    void raiseLastPTS(double presentationTime); // with mutex_ held
    void reportWriterFailure();

    // Frames that were not written in a row, logged with their host times when the run ends
    // so that a gap in the movie can be told apart from one of the capture loop's: every run
    // of dropped frames, and short pauses of a screen that had changed at every frame (a screen
    // that stops for longer is just quiet, and a slower video or animation pauses all the
    // time). At most kGapsLogged lines per recording.
    enum class Outcome { written, idle, dropped };
    void noteOutcome(Outcome outcome, double hostTime); // with mutex_ held
    void endRun(bool byPicture);                        // with mutex_ held
    static constexpr int kGapsLogged = 100;
    static constexpr int64_t kShortIdleRun = 3;
    static constexpr int64_t kSteadyChange = 10; // pictures in a row before a pause counts
    Outcome run_ = Outcome::written;
    bool runAfterSteadyChange_ = false;
    double runFirst_ = 0, runLast_ = 0;
    int64_t runLength_ = 0;
    int gapsLogged_ = 0;

    std::unique_ptr<MovieWriter> writer_;
    // Owned by writer_; set by makeWriter() and only read afterwards.
    MovieWriterInput* videoInput_ = nullptr;
    MovieWriterInput* systemAudioInput_ = nullptr;
    MovieWriterInput* microphoneInput_ = nullptr;
    int microphoneChannels_ = 1;

    mutable std::mutex mutex_; // guards state_ and failureReported_
    State state_;
    bool failureReported_ = false;
};

} // namespace spulwerk
