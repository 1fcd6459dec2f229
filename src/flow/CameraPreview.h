// The main window's live webcam picture: the default camera, opened while the webcam box is
// on and no recording needs the camera.
#pragma once

#include "base/Result.h"
#include "capture/WebcamRecorder.h"
#include "platform/CameraDevices.h"

#include <memory>
#include <thread>

namespace spulwerk {

// Threads: open() and the destructor on the main thread. Starting the camera blocks, so it
// runs on a thread of its own; frames then arrive on "spulwerk.preview" into preview().
class CameraPreview {
public:
    static constexpr const char* noCameraMessage = "Es wurde keine Kamera gefunden.";

    // The default camera, opened at the webcam recorder's size; fails with noCameraMessage
    // when there is none or it cannot be opened.
    static Result<std::unique_ptr<CameraPreview>> open(CameraDevices& cameras);
    ~CameraPreview();
    CameraPreview(const CameraPreview&) = delete;
    CameraPreview& operator=(const CameraPreview&) = delete;

    const std::shared_ptr<WebcamPreview>& preview() const { return preview_; }

private:
    explicit CameraPreview(std::unique_ptr<Camera> camera);

    std::unique_ptr<Camera> camera_;
    std::shared_ptr<WebcamPreview> preview_;
    std::thread starter_;
};

} // namespace spulwerk
