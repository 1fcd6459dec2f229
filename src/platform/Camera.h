// One opened camera (the webcam or an external capture device): BGRA frames stamped on the
// host clock, at the size fixed when the camera was opened.
#pragma once

#include "base/BgraImage.h"
#include "base/Result.h"

#include <functional>
#include <string>

namespace spulwerk {

struct CameraFrame {
    // Opaque BGRA (alpha 255), width() × height(). Owned by the camera and valid only while
    // the frame handler runs; copy what must outlive it.
    BgraConstView image;
    // Host clock (CLOCK_MONOTONIC seconds) at which the frame was captured.
    double hostTime = 0;
};

// Contract:
// - start() and stop() are called from the owner's thread (any thread but the camera's own).
//   A camera is started at most once.
// - The frame handler runs on the camera's own thread, which carries the name given to
//   start(), one frame after the other. While it runs the device can fill only the remaining
//   buffers; a slow handler makes the device drop frames, it never queues them up.
// - The error handler runs on the same thread, at most once, when streaming ends by itself
//   (device unplugged). No frame follows it. stop() never triggers it.
// - After stop() returns, neither handler runs again and the device is closed.
class Camera {
public:
    using FrameHandler = std::function<void(const CameraFrame&)>;
    using ErrorHandler = std::function<void(const Error&)>;

    virtual ~Camera() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    // The device's own name (for logs and capture.json's window title).
    virtual std::string name() const = 0;

    // Starts streaming; frames may begin to arrive before it returns. A failure carries a
    // German message and leaves nothing running.
    virtual Result<void> start(const std::string& threadName, FrameHandler onFrame,
                               ErrorHandler onError) = 0;

    // Harmless when never started or already stopped.
    virtual void stop() = 0;
};

} // namespace spulwerk
