// A running screen capture: BGRA frames of a display area or of one window at a fixed rate,
// each with a frame status and a host-clock presentation time.
#pragma once

#include "base/BgraImage.h"
#include "base/Rect.h"
#include "base/Result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace spulwerk {

// The values match the status numbers the recorders log and count.
enum class FrameStatus {
    complete = 0,
    idle = 1,
    blank = 2,
    suspended = 3,
    started = 4,
    stopped = 5
};

struct CaptureFrame {
    FrameStatus status = FrameStatus::idle;
    // started and complete frames carry the picture; idle frames carry none (empty view),
    // because nothing changed since the last picture. The picture is opaque: the fourth byte
    // of a pixel is undefined (the X server leaves it so), and readers must not take it as
    // alpha.
    BgraConstView image;
    // Host clock (CLOCK_MONOTONIC seconds) at which the picture was taken; a capture with a fixed
    // rhythm may give the time the picture was due instead, when it was taken a little late.
    double hostTime = 0;
    // Set when the picture may be kept past the handler: while a copy of it lives, `image`
    // stays valid and unchanged (the capture takes its next pictures elsewhere), so a consumer
    // may read it later on another thread instead of copying it at once. Holding it long or
    // many of them makes the capture fall back to pictures without an owner.
    std::shared_ptr<const void> imageOwner;
};

struct ScreenCaptureRequest {
    enum class Kind { display, window };
    Kind kind = Kind::display;

    // display: the rectangle of the desktop to show, in global desktop points (whole numbers;
    // a display's bounds or a region of it). Frames are exactly this size.
    Rect area;
    // display: windows left out of the picture (our own panels and overlays). What lies
    // beneath them shows instead.
    std::vector<uint32_t> excludedWindows;
    // display: processes whose windows are left out, those they open during the capture
    // included (a window names its process in _NET_WM_PID).
    std::vector<uint32_t> excludedProcesses;

    // window: the window whose own picture is shown (decorations included), wherever it is,
    // even when covered. Frames are width × height; the window's picture sits at the top-left
    // corner, cut off when the window grew, with black (all-zero) pixels beside it when it shrank.
    uint32_t windowID = 0;
    int width = 0;
    int height = 0;

    int fps = 60;

    static ScreenCaptureRequest displayArea(Rect area, int fps,
                                            std::vector<uint32_t> excludedWindows = {}) {
        ScreenCaptureRequest request;
        request.kind = Kind::display;
        request.area = area;
        request.excludedWindows = std::move(excludedWindows);
        request.fps = fps;
        return request;
    }
    static ScreenCaptureRequest window(uint32_t windowID, int width, int height, int fps) {
        ScreenCaptureRequest request;
        request.kind = Kind::window;
        request.windowID = windowID;
        request.width = width;
        request.height = height;
        request.fps = fps;
        return request;
    }
};

// Contract:
// - start() and stop() are called from the owner's thread. A capture is started at most once.
// - The frame handler runs on the capture's own thread (named by start()), once per frame
//   interval, frames in time order. The image belongs to the capture and is valid only while
//   the handler runs: copy it to keep it, or hold its imageOwner where there is one. The handler
//   must return quickly (well within one frame interval); a slow handler makes the capture skip
//   intervals, it never queues frames. It must not call start() or stop().
// - The error handler runs on the same thread, at most once, when the capture ends by itself
//   (display server gone, window closed). No frame follows it. stop() never triggers it.
// - After stop() returns neither handler runs again and both have been released.
class ScreenCapture {
public:
    using FrameHandler = std::function<void(const CaptureFrame&)>;
    using ErrorHandler = std::function<void(const Error&)>;

    virtual ~ScreenCapture() = default;

    // Returns once the capture runs (the first frame follows within one interval) or has
    // failed to start; a failure carries a German message and leaves nothing running.
    virtual Result<void> start(const std::string& threadName, FrameHandler onFrame,
                               ErrorHandler onError) = 0;
    // Harmless when never started or already stopped.
    virtual void stop() = 0;
};

// How the recorder obtains a capture for its source; tests hand in a fake.
using ScreenCaptureFactory =
    std::function<std::unique_ptr<ScreenCapture>(const ScreenCaptureRequest& request)>;

} // namespace spulwerk
