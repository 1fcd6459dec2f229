// Records the default camera (the "Facecam") into webcam.mov beside a screen or device
// recording; its first frame's host-clock time places the webcam on the recording's time line.
#pragma once

#include "base/BgraImage.h"
#include "base/Result.h"
#include "platform/CameraDevices.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace spulwerk {

class MovieWriter;
class MovieWriterInput;

// The live picture of a running webcam recorder, for the recording panel: the latest frame,
// scaled down to at most `maxWidth` pixels wide. The picture is stored as the camera sees it;
// the view shows it mirrored (`mirrored` is true). Any thread.
class WebcamPreview {
public:
    static constexpr int maxWidth = 320;
    static constexpr bool mirrored = true;

    // Nothing before the first frame.
    std::optional<BgraImage> latestFrame() const;

    // Called by the recorder on the camera's thread.
    void update(BgraConstView frame);

private:
    mutable std::mutex mutex_; // guards frame_
    std::optional<BgraImage> frame_;
};

// Threads: start() and stop() on the owner's thread (never the camera's). Frames arrive on the
// camera's thread "spulwerk.webcam". stop() blocks until webcam.mov is finished; the screen
// recorder calls it on the writer's completion thread of source.mov.
class WebcamRecorder {
public:
    // H.264 at this average rate, no B-frames, 2-second fragments.
    static constexpr int64_t bitRate = 8'000'000;
    static constexpr const char* fileName = "webcam.mov";

    // Touches no camera.
    explicit WebcamRecorder(std::shared_ptr<CameraDevices> cameras);
    ~WebcamRecorder();
    WebcamRecorder(const WebcamRecorder&) = delete;
    WebcamRecorder& operator=(const WebcamRecorder&) = delete;

    // Opens the default camera at 1920 × 1080, else 1280 × 720, else its own size, creates
    // webcam.mov in `folder` (replacing one that is there) and starts the camera. The first
    // frame opens the movie's session at its own time. Failures: "Es wurde keine Kamera
    // gefunden.", the camera's own German message, "Die Kameradatei konnte nicht angelegt
    // werden." or the writer's error; nothing keeps running then.
    Result<void> start(const std::filesystem::path& folder);

    // Stops the camera and finishes webcam.mov. Returns the first frame's host-clock time, or
    // nothing when no frame came (the movie is then removed) or finishing failed. Harmless
    // when never started; a second call returns nothing.
    std::optional<double> stop();

    // The live picture while started; null before start() succeeded.
    std::shared_ptr<WebcamPreview> previewLayer() const { return preview_; }

    // Frames handed to the writer so far (not those dropped while it was busy).
    int64_t frameCount() const;
    // Whether a frame that arrived now would be handed to the writer: false before start()
    // succeeded and while the writer is busy with the frames before. Any thread.
    bool isReadyForFrame() const;
    // The movie's size, known once start() succeeded.
    int width() const { return width_; }
    int height() const { return height_; }

private:
    void handleFrame(BgraConstView image, double hostTime); // camera thread

    const std::shared_ptr<CameraDevices> cameras_;
    std::unique_ptr<Camera> camera_;
    std::unique_ptr<MovieWriter> writer_;
    MovieWriterInput* input_ = nullptr; // owned by writer_
    std::shared_ptr<WebcamPreview> preview_;
    int width_ = 0;
    int height_ = 0;
    bool stopped_ = false; // owner's thread only

    mutable std::mutex mutex_; // guards the two fields below; one frame opens the session
    std::optional<double> firstFrameTime_;
    int64_t frames_ = 0;
};

} // namespace spulwerk
