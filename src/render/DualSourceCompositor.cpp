// The compositor's checks, then one compose call of the owning composition.
#include "render/DualSourceCompositor.h"

#include "render/Composition.h"

#include <memory>

namespace spulwerk {

Result<BgraView> DualSourceCompositor::startRequest(const VideoCompositionRequest& request) const {
    const Error failure{failureMessage};
    const auto* instruction =
        dynamic_cast<const SpulwerkCompositionInstruction*>(request.instruction);
    if (!instruction)
        return failure;
    const std::shared_ptr<const Composition> owner = instruction->owner.lock();
    if (!owner || !request.sourceFrame)
        return failure;
    const BgraConstView* screen = request.sourceFrame(instruction->screenTrackID);
    if (!screen || screen->isEmpty())
        return failure;
    const BgraConstView* webcam = nullptr;
    if (instruction->webcamTrackID)
        webcam = request.sourceFrame(*instruction->webcamTrackID);
    BgraView out = request.newPixelBuffer ? request.newPixelBuffer() : BgraView{};
    if (out.isEmpty() || out.width != request.renderWidth || out.height != request.renderHeight)
        return failure;
    try {
        owner->composeParallel(*screen, webcam, request.compositionTime, out, threads_);
    } catch (const std::exception&) {
        return failure;
    }
    return out;
}

} // namespace spulwerk
