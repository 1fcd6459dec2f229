// The studio's picture engine for one recording folder: loads the folder, derives the render
// state from the project settings and composes output frames from decoded source frames.
#pragma once

#include "base/BgraImage.h"
#include "base/Rect.h"
#include "recording/CaptureInfo.h"
#include "recording/PointerTrack.h"
#include "recording/ProjectSettings.h"
#include "recording/ValueRanges.h"
#include "render/CompositionSnapshot.h"
#include "render/EditTimeline.h"
#include "render/PreviewItem.h"
#include "render/RenderStateBuilder.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace spulwerk {

class FrameGrabber;
class SerialQueue;
struct RenderState;
class BandPool;

// Threads: construction, settings(), setSettings(), zoomSpecs() and the timeline belong to one
// thread (the editor's main thread, or the export's own thread for its composition). compose(),
// sourceNormalized(), cursorNormalized() and zoomCount() may be called from any thread at the
// same time as a settings change: they work on the render state they copied.
// The preview's instructions hold the composition weakly, so an editor owns it through a
// std::shared_ptr; a composition owned otherwise gives instructions whose owner is gone.
class Composition : public std::enable_shared_from_this<Composition> {
public:
    static constexpr int maxCanvasSide = 16384;
    // More masks than anyone draws by hand: of a project.json with more, the first this many
    // are used (droppedMasks() says how many were not), and so of settings given later.
    static constexpr size_t maxMasks = settingRanges::maxMasks;

    // Completes a recording that was cut short first (completeUnfinishedRecording). Throws the
    // errors of capture.json and pointer.json unchanged, and RecorderError for a canvas side
    // outside 1 ... maxCanvasSide, capture.json values the check video refuses too
    // (CaptureInfo::implausibility) or a folder that cannot be completed.
    explicit Composition(const std::filesystem::path& folder, int canvasWidth = 2560,
                         int canvasHeight = 1440);
    ~Composition();
    Composition(const Composition&) = delete;
    Composition& operator=(const Composition&) = delete;

    int canvasWidth() const { return canvasWidth_; }
    int canvasHeight() const { return canvasHeight_; }
    const std::filesystem::path& folder() const { return folder_; }
    const CaptureInfo& info() const { return info_; }
    const PointerTrack& track() const { return track_; }
    // The folder was completed when this composition opened it: its recording had been cut
    // short. The editor says so once.
    bool recoveredAfterInterruption() const { return recovered_; }
    // The masks of project.json beyond maxMasks, left out when it was read. The editor says so
    // once.
    size_t droppedMasks() const { return droppedMasks_; }

    const ProjectSettings& settings() const { return settings_; }
    // The settings are kept bounded() (recording/ValueRanges.h), whatever the caller gives.
    // Rebuilds the render state only when the value differs from the current one. Only what
    // the changed fields affect is drawn again: a change of volumes, tempo, zooms, masks, trim
    // or cuts keeps every image, and the cursor pictures are decoded once per composition.
    void setSettings(ProjectSettings settings);

    enum class RebuildMode {
        // setSettings returns with the new state installed (the export, the tools, tests).
        onCallingThread,
        // setSettings returns at once; the new state is built on the composition's own thread
        // ("spulwerk.state"; the canvas, when nothing composes at its size, on
        // "spulwerk.canvas") while frames go on with the previous one, and is installed whole
        // at each pixel size in use, each followed by the state notice. Changes in quick
        // succession build only the latest. The states of these changes draw the background
        // the preview's way (makePreviewBackground: within rounding of the exact pixels).
        inBackground,
    };
    void setRebuildMode(RebuildMode mode);
    // Returns once the state of the current settings is installed (at once without
    // background rebuilds).
    void waitForRebuild() const;
    // A background rebuild of the current settings has not finished yet: its state notice is
    // still to come. Main thread.
    bool rebuildPending() const;

    // The state notice: onInstalled runs after each settings change's new state is installed,
    // on the thread that built it (the caller of setSettings or the composition's own thread),
    // with no lock held. It runs as long as the returned token is kept.
    using StateObserverToken = std::shared_ptr<const std::function<void()>>;
    [[nodiscard]] StateObserverToken observeState(std::function<void()> onInstalled) const;
    // The zoom list in effect, sorted by start.
    const std::vector<ZoomSpec>& zoomSpecs() const { return zoomSpecs_; }

    // True when capture.json names a webcam movie that exists inside the folder.
    bool hasWebcam() const { return webcamFile_.has_value(); }
    const std::optional<std::filesystem::path>& webcamFile() const { return webcamFile_; }
    std::filesystem::path sourceFile() const { return folder_ / "source.mov"; }

    size_t zoomCount() const;
    // The cursor at a source time as fractions of the picture (top-left origin).
    std::optional<Point> cursorNormalized(double at) const;
    // The source position shown at a canvas point (bottom-left origin) at a source time, as
    // fractions of the picture (top-left origin), not limited to 0 ... 1.
    Point sourceNormalized(Point fromCanvas, double at) const;

    // Composes the frame for source time `at` into out, which must be canvas-sized or smaller
    // (then the same picture is drawn at out's size: every length, radius, blur and the cursor
    // scaled by out's height / the canvas height; the state for a new size is built on the
    // first call at that size, on the calling thread). source is
    // the decoded frame of pixelWidth x pixelHeight; webcam, when given, the webcam frame of
    // that time. The band form renders only the rows [firstRow, firstRow + rowCount) of out,
    // so that bands can be rendered on several threads at once; each call copies the render
    // state itself, so bands of one frame rendered while the settings change may differ in
    // look (composeParallel takes one state for all of its bands).
    void compose(BgraConstView source, const BgraConstView* webcam, double at, BgraView out) const;
    void compose(BgraConstView source, const BgraConstView* webcam, double at, BgraView out,
                 int firstRow, int rowCount) const;
    // The same split into horizontal bands on threadCount threads, the caller's among them.
    // The other threads are kept for the next call with the same count.
    void composeParallel(BgraConstView source, const BgraConstView* webcam, double at, BgraView out,
                         int threadCount) const;

    // The composition as it is now, for a job that must not see later changes. Cheap: the
    // render state is shared, not copied.
    std::shared_ptr<const CompositionSnapshot> snapshot() const;

    // The edit timeline of the current settings, read afresh on each call.
    double effectiveStart() const { return timeline().effectiveStart(); }
    double effectiveEnd() const { return timeline().effectiveEnd(); }
    std::vector<TimeSegment> keptSegments() const { return timeline().keptSegments(); }
    double outputDuration() const { return timeline().outputDuration(); }
    double sourceTime(double forOutput) const { return timeline().sourceTime(forOutput); }

    // The preview (main thread, like the settings). makePlayerItem() builds the item of the whole
    // recording on the source clock (trim and cuts not applied) with makeVideoComposition() and
    // makeAudioMix() attached, and refills the preview fields below; the other two are fresh
    // objects for the item built last, to be given to the player after a change.
    PlayerItem makePlayerItem();
    std::shared_ptr<const VideoComposition> makeVideoComposition() const;
    std::shared_ptr<const AudioMix> makeAudioMix() const;
    TrackID previewScreenTrackID() const { return previewScreenTrackID_; }
    std::optional<TrackID> previewWebcamTrackID() const { return previewWebcamTrackID_; }
    const std::vector<PreviewTrack>& previewAudioTracks() const { return previewAudioTracks_; }
    // Exact frame grabs of source.mov and of the webcam movie (null without one) for still
    // frames: opened on first use and kept, so that a grab does not reopen the movie. Any
    // thread.
    FrameGrabber& previewGenerator() const;
    FrameGrabber* webcamGenerator() const;

private:
    struct Request {
        ProjectSettings settings;
        std::vector<ZoomSpec> zoomSpecs;
        uint64_t generation = 0;
        ImageDrawing drawing = ImageDrawing::exact;
    };
    struct SizedState {
        int width = 0, height = 0;
        uint64_t generation = 0; // of the request it was built from
        std::shared_ptr<const RenderState> state;
    };

    void requestRebuild();
    // Builds the latest request at every size in use; in the background it gives up as soon
    // as a newer request is waiting (that one's build follows).
    enum class Builds { composedSizes, canvasUnlessComposed };
    void buildLatest(Builds which, bool inBackground) const;
    void notifyObservers() const;
    std::shared_ptr<const RenderState> currentState() const;
    // `composing`: the size is drawn at (and so rebuilt with every change from now on), not
    // only asked for its geometry.
    std::shared_ptr<const RenderState> stateForSize(int width, int height, bool composing) const;
    // Throws std::invalid_argument for an empty buffer or one larger than the canvas.
    std::shared_ptr<const RenderState> stateForOutput(const BgraView& out) const;
    // States kept besides the canvas's: the preview's view size and a size or two before it.
    static constexpr size_t maxSizesInUse = 3;
    EditTimeline timeline() const { return EditTimeline::from(settings_, info_.duration); }

    const int canvasWidth_;
    const int canvasHeight_;
    const std::filesystem::path folder_;
    bool recovered_ = false;
    size_t droppedMasks_ = 0;
    CaptureInfo info_;
    PointerTrack track_;
    std::optional<std::filesystem::path> webcamFile_;
    ProjectSettings settings_;
    std::vector<ZoomSpec> zoomSpecs_;
    RenderInputs inputs_; // constant after construction
    uint64_t generation_ = 0;
    RebuildMode rebuildMode_ = RebuildMode::onCallingThread;

    // The item built last (main thread only).
    TrackID previewScreenTrackID_ = invalidTrackID;
    std::optional<TrackID> previewWebcamTrackID_;
    std::vector<PreviewTrack> previewAudioTracks_;
    mutable std::mutex generatorsLock_;
    mutable std::shared_ptr<FrameGrabber> previewGenerator_; // guarded by generatorsLock_
    mutable std::shared_ptr<FrameGrabber> webcamGenerator_;  // guarded by generatorsLock_
    // The stream indices of source.mov's sound tracks, read once (guarded by generatorsLock_).
    mutable std::optional<std::vector<int>> sourceAudioStreams_;
    std::vector<int> sourceAudioStreams() const;

    // Protected by stateLock_: the settings asked for last, the installed states (one per
    // pixel size, each replaced whole) and the sizes composed last, most recent first.
    mutable std::mutex stateLock_;
    std::shared_ptr<const Request> latest_;
    mutable std::vector<SizedState> states_;
    mutable std::vector<std::pair<int, int>> recentSizes_;
    mutable uint64_t builtGeneration_[2] = {0, 0}; // by Builds: every such size holds it

    mutable std::mutex observersLock_;
    mutable std::vector<std::weak_ptr<const std::function<void()>>> observers_; // guarded

    // composeParallel's threads between calls. A call takes them out and puts them back, so
    // that a second call at the same time starts threads of its own instead of waiting.
    mutable std::mutex bandsLock_;
    mutable std::unique_ptr<BandPool> idleBands_; // guarded by bandsLock_

    // Last, so that it is stopped (after the builds already queued) before the fields go.
    std::unique_ptr<SerialQueue> rebuildQueue_;
    std::unique_ptr<SerialQueue> canvasQueue_;
};

} // namespace spulwerk
