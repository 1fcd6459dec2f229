#include "render/CompositionSnapshot.h"

#include "render/FrameRenderer.h"
#include "render/RenderState.h"

#include <stdexcept>

namespace spulwerk {

CompositionSnapshot::CompositionSnapshot(std::filesystem::path folder, CaptureInfo info,
                                         ProjectSettings settings,
                                         std::optional<std::filesystem::path> webcamFile,
                                         std::shared_ptr<const RenderState> state)
    : folder_(std::move(folder)), info_(std::move(info)), settings_(std::move(settings)),
      webcamFile_(std::move(webcamFile)), timeline_(EditTimeline::from(settings_, info_.duration)),
      state_(std::move(state)) {}

int CompositionSnapshot::canvasWidth() const {
    return state_->canvasWidth;
}

int CompositionSnapshot::canvasHeight() const {
    return state_->canvasHeight;
}

size_t CompositionSnapshot::zoomCount() const {
    return state_->zoomEngine ? state_->zoomEngine->events().size() : 0;
}

void CompositionSnapshot::compose(BgraConstView source, const BgraConstView* webcam, double at,
                                  BgraView out, int firstRow, int rowCount) const {
    if (out.isEmpty() || out.width != state_->canvasWidth || out.height != state_->canvasHeight)
        throw std::invalid_argument("compose: the output buffer must be canvas-sized");
    renderFrame(*state_, source, webcam, at, out, firstRow, rowCount);
}

void CompositionSnapshot::compose(BgraConstView source, const BgraConstView* webcam, double at,
                                  int firstRow, int rowCount,
                                  const std::function<void(BgraConstView, int, int)>& sink) const {
    renderFrame(*state_, source, webcam, at, firstRow, rowCount, sink);
}

void CompositionSnapshot::compose(BgraConstView source, const BgraConstView* webcam, double at,
                                  int firstRow, int rowCount, const SpanSink& sink,
                                  const ChunkSpans& wanted) const {
    renderFrame(*state_, source, webcam, at, firstRow, rowCount, sink, wanted);
}

} // namespace spulwerk
