// capture.json is read strictly: anything but a valid file is a std::runtime_error; what it
// reads lies within the ranges of recording/ValueRanges.h.
#include "FuzzTarget.h"

#include "recording/CaptureInfo.h"

#include <stdexcept>
#include <string_view>

namespace spulwerk::fuzz {

std::vector<std::string> seeds() {
    CaptureInfo plain;
    plain.createdAt = "2025-03-14T08:27:41Z";
    plain.displayID = 1;
    plain.displayWidth = plain.contentWidth = 1920;
    plain.displayHeight = plain.contentHeight = 1080;
    plain.pixelWidth = 1920;
    plain.pixelHeight = 1080;
    plain.t0HostClock = 1234.5;
    plain.duration = 12.25;
    plain.framesWritten = 700;
    plain.pointerEvents = 318;
    CaptureInfo window = plain;
    window.sourceKind = "window";
    window.windowTitle = "Terminal – ~";
    window.webcamFile = "webcam.mov";
    window.webcamOffset = 0.5;
    window.pointPixelScale = 2;
    return {plain.encode(), window.encode()};
}

} // namespace spulwerk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using spulwerk::CaptureInfo;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CaptureInfo info;
    try {
        info = CaptureInfo::decode(text);
    } catch (const std::runtime_error&) {
        return 0;
    }
    // What was read is written and read back unchanged.
    FUZZ_CHECK(CaptureInfo::decode(info.encode()) == info);
    // The times, rectangles and counts the readers rely on are within their ranges.
    namespace r = spulwerk::captureRanges;
    FUZZ_CHECK(r::duration.contains(info.duration));
    FUZZ_CHECK(!info.webcamOffset || r::webcamOffset.contains(*info.webcamOffset));
    FUZZ_CHECK(r::hostClock.contains(info.t0HostClock) && r::hostClock.contains(info.t0MediaTime));
    for (double position : {info.displayX, info.displayY, info.contentX, info.contentY})
        FUZZ_CHECK(r::desktopPosition.contains(position));
    for (double extent :
         {info.displayWidth, info.displayHeight, info.contentWidth, info.contentHeight})
        FUZZ_CHECK(r::desktopSize.contains(extent));
    for (int64_t count :
         {info.framesWritten, info.framesSkippedIdle, info.framesDroppedBackpressure,
          info.pointerEvents, info.cursorPollsWithoutCursor})
        FUZZ_CHECK(count >= 0);
    return 0;
}
