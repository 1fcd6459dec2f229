// The preview's compositor: composes one player frame from the decoded screen frame and the
// optional webcam frame through the instruction's composition.
#pragma once

#include "base/BgraImage.h"
#include "base/Result.h"
#include "render/PreviewItem.h"

#include <functional>

namespace spulwerk {

// One frame request of the player. The views handed out by sourceFrame stay valid until
// startRequest returns; newPixelBuffer gives an output buffer of renderWidth × renderHeight
// (or an empty view when there is none).
struct VideoCompositionRequest {
    const VideoCompositionInstruction* instruction = nullptr;
    double compositionTime = 0; // player time = source time, seconds
    // The decoded frame of a track at compositionTime; null when the track has no media there.
    std::function<const BgraConstView*(TrackID)> sourceFrame;
    int renderWidth = 0;
    int renderHeight = 0;
    std::function<BgraView()> newPixelBuffer;
};

// Holds nothing of the composition: the player may keep one for its whole life.
// Threads: startRequest runs on the caller's thread and may be called from several at once.
class DualSourceCompositor {
public:
    // Band threads per frame (1: the caller's thread alone).
    explicit DualSourceCompositor(int threads = 1) : threads_(threads) {}

    // Composes the frame into the buffer from newPixelBuffer and returns that buffer, or the
    // error "Vorschaubild konnte nicht gebaut werden." for a foreign instruction, a composition
    // that is gone, a missing screen frame or a missing output buffer. A render size below the
    // canvas composes the same picture scaled down (Composition::compose at that size).
    Result<BgraView> startRequest(const VideoCompositionRequest& request) const;

    static constexpr const char* failureMessage = "Vorschaubild konnte nicht gebaut werden.";

private:
    int threads_;
};

} // namespace spulwerk
