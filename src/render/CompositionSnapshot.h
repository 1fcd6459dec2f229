// CompositionSnapshot: what a composition is at one moment (its folder's data, the settings,
// the edit timeline and the render state), immutable and shared. A job that runs for long
// (the export) works from one, so that the editor may change or close its composition
// meanwhile, and nothing of it is rebuilt per frame.
#pragma once

#include "base/BgraImage.h"
#include "recording/CaptureInfo.h"
#include "recording/ProjectSettings.h"
#include "render/EditTimeline.h"
#include "render/FrameRenderer.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace spulwerk {

struct RenderState;

// Threads: every member may be used from any number of threads at once.
class CompositionSnapshot {
public:
    CompositionSnapshot(std::filesystem::path folder, CaptureInfo info, ProjectSettings settings,
                        std::optional<std::filesystem::path> webcamFile,
                        std::shared_ptr<const RenderState> state);

    const std::filesystem::path& folder() const { return folder_; }
    const CaptureInfo& info() const { return info_; }
    const ProjectSettings& settings() const { return settings_; }
    // The webcam movie inside the folder, when capture.json names one that exists.
    const std::optional<std::filesystem::path>& webcamFile() const { return webcamFile_; }
    std::filesystem::path sourceFile() const { return folder_ / "source.mov"; }
    const EditTimeline& timeline() const { return timeline_; }
    int canvasWidth() const;
    int canvasHeight() const;
    // Events of the zoom engine, manual zooms included.
    size_t zoomCount() const;

    // As Composition::compose, rows [firstRow, firstRow + rowCount) of a canvas-sized out.
    void compose(BgraConstView source, const BgraConstView* webcam, double at, BgraView out,
                 int firstRow, int rowCount) const;
    // The same rows handed to sink chunk by chunk while they are in the cache (renderFrame's
    // RowSink form), without a canvas-sized buffer.
    void compose(BgraConstView source, const BgraConstView* webcam, double at, int firstRow,
                 int rowCount, const std::function<void(BgraConstView, int, int)>& sink) const;
    // The same, composing and handing over only the column spans `wanted` names per chunk
    // (renderFrame's SpanSink form).
    void compose(BgraConstView source, const BgraConstView* webcam, double at, int firstRow,
                 int rowCount, const SpanSink& sink, const ChunkSpans& wanted) const;
    // What the frames are composed from.
    const RenderState& renderState() const { return *state_; }

private:
    const std::filesystem::path folder_;
    const CaptureInfo info_;
    const ProjectSettings settings_;
    const std::optional<std::filesystem::path> webcamFile_;
    const EditTimeline timeline_;
    const std::shared_ptr<const RenderState> state_;
};

} // namespace spulwerk
