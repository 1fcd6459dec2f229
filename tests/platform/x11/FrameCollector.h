// What the X11 capture tests keep of a capture: its frames with their pictures, and its errors.
#pragma once

#include "base/BgraImage.h"
#include "platform/ScreenCapture.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace spulwerk::test {

// Keeps what a capture delivers: every status, and a copy of every picture.
class FrameCollector {
public:
    struct Frame {
        FrameStatus status;
        double hostTime;
        BgraImage image; // empty for idle frames
    };
    void add(const CaptureFrame& frame);
    void fail(const Error& error);
    size_t count();
    // Waits until a frame after `from` satisfies `test`; returns its index or -1.
    int waitForFrame(size_t from, const std::function<bool(const Frame&)>& test,
                     double seconds = 5);
    std::vector<FrameStatus> statuses();
    std::vector<std::string> errors();
    // The colour (0xRRGGBB) at x, y of the frame `index`.
    uint32_t pixel(size_t index, int x, int y);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
    std::vector<std::string> errors_;
};

// A captured pixel's colour: its fourth byte is undefined.
inline uint32_t colour(uint32_t pixel) {
    return pixel & 0x00FFFFFFu;
}

} // namespace spulwerk::test
