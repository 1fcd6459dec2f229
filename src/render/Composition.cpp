// Loading a recording folder, the rebuild of the render state and the frame entry points.
#include "render/Composition.h"

#include "base/BandPool.h"
#include "base/RecorderError.h"
#include "base/SerialQueue.h"
#include "media/RecordingRecovery.h"
#include "recording/RecordingFolder.h"
#include "render/CropRect.h"
#include "render/FrameRenderer.h"
#include "render/RenderState.h"
#include "render/StaticImages.h"

#include "render/ZoomList.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace spulwerk {

namespace {

void checkCanvas(int width, int height) {
    if (width < 1 || height < 1 || width > Composition::maxCanvasSide ||
        height > Composition::maxCanvasSide)
        throw RecorderError("Ungültige Bildgröße " + std::to_string(width) + " × " +
                            std::to_string(height) + " Pixel (erlaubt sind 1 bis " +
                            std::to_string(Composition::maxCanvasSide) + " Pixel je Seite).");
}

// A picture that cannot be used leaves its id undrawn, as if the cursor were hidden.
CursorAssetTable loadCursors(const PointerTrack& track, const std::filesystem::path& folder) {
    CursorAssetTable assets;
    for (const CursorImage& image : track.cursorImages) {
        if (!image.visible || image.file.empty())
            continue;
        const std::optional<std::filesystem::path> file = resolveInsideFolder(folder, image.file);
        if (!file)
            continue;
        Result<CursorAsset> asset =
            readCursorAsset(*file, {image.width, image.height, image.hotspotX, image.hotspotY});
        if (asset)
            assets[image.id] = std::move(asset).value();
    }
    return assets;
}

} // namespace

Composition::Composition(const std::filesystem::path& folder, int canvasWidth, int canvasHeight)
    : canvasWidth_(canvasWidth), canvasHeight_(canvasHeight), folder_(folder) {
    checkCanvas(canvasWidth, canvasHeight);
    Result<std::optional<RecoveredRecording>> completed = completeUnfinishedRecording(folder_);
    if (!completed)
        throw RecorderError(completed.error().message);
    recovered_ = completed.value().has_value();
    info_ = CaptureInfo::load(folder_);
    track_ = PointerTrack::load(folder_);
    if (std::optional<std::string> invalid = info_.implausibility())
        throw RecorderError(*invalid);
    // A source.mov that is there but breaks the folder's rule (a link out of the folder, a
    // FIFO) is refused here; a missing one fails where the movie is read.
    std::error_code ignored;
    if (std::filesystem::exists(std::filesystem::symlink_status(sourceFile(), ignored)))
        if (Result<std::filesystem::path> source = folderFile(folder_, "source.mov"); !source)
            throw RecorderError(source.error().message);
    if (info_.webcamFile)
        webcamFile_ = resolveInsideFolder(folder_, *info_.webcamFile);
    settings_ = ProjectSettings::load(folder_, &droppedMasks_);
    inputs_.info = info_;
    inputs_.track = track_;
    inputs_.hasWebcam = webcamFile_.has_value();
    inputs_.canvasWidth = canvasWidth_;
    inputs_.canvasHeight = canvasHeight_;
    inputs_.cursorAssets = loadCursors(track_, folder_);
    inputs_.ringImage = SharedImage<BgraImage>(makeRingImage());
    inputs_.buildThreads = BandPool::availableCores();
    requestRebuild();
}

Composition::~Composition() = default;

void Composition::setSettings(ProjectSettings given) {
    ProjectSettings settings = given.bounded();
    if (settings == settings_)
        return;
    settings_ = std::move(settings);
    requestRebuild();
}

void Composition::setRebuildMode(RebuildMode mode) {
    if (mode == rebuildMode_)
        return;
    if (mode == RebuildMode::onCallingThread)
        waitForRebuild();
    rebuildMode_ = mode;
    if (mode == RebuildMode::inBackground && !rebuildQueue_) {
        rebuildQueue_ = std::make_unique<SerialQueue>("spulwerk.state");
        canvasQueue_ = std::make_unique<SerialQueue>("spulwerk.canvas");
    }
}

void Composition::waitForRebuild() const {
    if (rebuildQueue_)
        rebuildQueue_->sync([] {});
    if (canvasQueue_)
        canvasQueue_->sync([] {});
}

bool Composition::rebuildPending() const {
    if (rebuildMode_ != RebuildMode::inBackground)
        return false;
    std::lock_guard lock(stateLock_);
    return std::min(builtGeneration_[0], builtGeneration_[1]) < generation_;
}

void Composition::requestRebuild() {
    // The zoom list is the main thread's to read right after the change.
    zoomSpecs_ = zoomSpecsFor(inputs_, settings_);
    // The editor's background rebuilds draw the background the quick way; whatever builds on
    // the calling thread (the export, the tools) gets the exact pixels.
    const ImageDrawing drawing =
        rebuildMode_ == RebuildMode::inBackground ? ImageDrawing::preview : ImageDrawing::exact;
    auto request =
        std::make_shared<Request>(Request{settings_, zoomSpecs_, ++generation_, drawing});
    {
        std::lock_guard lock(stateLock_);
        latest_ = std::move(request);
    }
    if (rebuildMode_ == RebuildMode::inBackground) {
        // The canvas, when nothing composes at its size, on a thread of its own: its images
        // take longest, and the sizes the preview shows must not wait for them.
        rebuildQueue_->async([this] { buildLatest(Builds::composedSizes, true); });
        canvasQueue_->async([this] { buildLatest(Builds::canvasUnlessComposed, true); });
        return;
    }
    buildLatest(Builds::composedSizes, false);
    buildLatest(Builds::canvasUnlessComposed, false);
}

void Composition::buildLatest(Builds which, bool inBackground) const {
    std::shared_ptr<const Request> request;
    std::vector<std::pair<int, int>> sizes;
    uint64_t& builtUpTo = builtGeneration_[static_cast<size_t>(which)];
    {
        std::lock_guard lock(stateLock_);
        request = latest_;
        if (builtUpTo >= request->generation)
            return;
        sizes = recentSizes_;
    }
    const std::pair canvas{canvasWidth_, canvasHeight_};
    const bool canvasComposed = std::find(sizes.begin(), sizes.end(), canvas) != sizes.end();
    if (which == Builds::canvasUnlessComposed) {
        sizes.clear();
        if (!canvasComposed)
            sizes.push_back(canvas);
    }
    for (auto [width, height] : sizes) {
        std::shared_ptr<const RenderState> previous;
        {
            std::lock_guard lock(stateLock_);
            if (inBackground && latest_ != request)
                return;
            for (const SizedState& sized : states_)
                if (sized.width == width && sized.height == height)
                    previous = sized.state;
        }
        std::shared_ptr<const RenderState> built =
            buildRenderState(inputs_, request->settings, request->zoomSpecs, width, height,
                             previous.get(), request->drawing);
        {
            std::lock_guard lock(stateLock_);
            auto same = std::find_if(states_.begin(), states_.end(), [&](const SizedState& s) {
                return s.width == width && s.height == height;
            });
            if (same == states_.end())
                states_.push_back({width, height, request->generation, std::move(built)});
            else if (same->generation < request->generation)
                *same = {width, height, request->generation, std::move(built)};
        }
        // The replaced state is released here, outside the lock.
        previous.reset();
        notifyObservers();
    }
    std::lock_guard lock(stateLock_);
    builtUpTo = std::max(builtUpTo, request->generation);
}

Composition::StateObserverToken Composition::observeState(std::function<void()> onInstalled) const {
    auto token = std::make_shared<const std::function<void()>>(std::move(onInstalled));
    std::lock_guard lock(observersLock_);
    std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
    observers_.push_back(token);
    return token;
}

void Composition::notifyObservers() const {
    std::vector<std::shared_ptr<const std::function<void()>>> alive;
    {
        std::lock_guard lock(observersLock_);
        for (const auto& weak : observers_)
            if (auto observer = weak.lock())
                alive.push_back(std::move(observer));
    }
    for (const auto& observer : alive)
        if (*observer)
            (*observer)();
}

std::shared_ptr<const RenderState> Composition::currentState() const {
    return stateForSize(canvasWidth_, canvasHeight_, false);
}

std::shared_ptr<const RenderState> Composition::stateForSize(int width, int height,
                                                             bool composing) const {
    std::shared_ptr<const Request> request;
    {
        std::lock_guard lock(stateLock_);
        const std::pair size{width, height};
        auto recent = std::find(recentSizes_.begin(), recentSizes_.end(), size);
        if (composing && (recent == recentSizes_.end() || recent != recentSizes_.begin())) {
            if (recent != recentSizes_.end())
                recentSizes_.erase(recent);
            recentSizes_.insert(recentSizes_.begin(), size);
            if (recentSizes_.size() > maxSizesInUse)
                recentSizes_.pop_back();
        }
        for (const SizedState& sized : states_)
            if (sized.width == width && sized.height == height)
                return sized.state;
        request = latest_;
    }
    std::shared_ptr<const RenderState> built = buildRenderState(
        inputs_, request->settings, request->zoomSpecs, width, height, nullptr, request->drawing);
    std::lock_guard lock(stateLock_);
    for (const SizedState& sized : states_)
        if (sized.width == width && sized.height == height)
            return sized.state; // built meanwhile by another thread
    states_.push_back({width, height, request->generation, built});
    return built;
}

std::shared_ptr<const CompositionSnapshot> Composition::snapshot() const {
    // The state must be the one of these settings, also while a background rebuild runs.
    waitForRebuild();
    return std::make_shared<const CompositionSnapshot>(folder_, info_, settings_, webcamFile_,
                                                       currentState());
}

size_t Composition::zoomCount() const {
    const std::shared_ptr<const RenderState> state = currentState();
    return state->zoomEngine ? state->zoomEngine->events().size() : 0;
}

std::optional<Point> Composition::cursorNormalized(double at) const {
    const std::shared_ptr<const RenderState> state = currentState();
    if (!state->cursorEngine || info_.pixelWidth < 1 || info_.pixelHeight < 1)
        return std::nullopt;
    const std::optional<Point> position = state->cursorEngine->position(at);
    if (!position)
        return std::nullopt;
    return Point{position->x / state->sourceWidth, position->y / state->sourceHeight};
}

Point Composition::sourceNormalized(Point fromCanvas, double at) const {
    const std::shared_ptr<const RenderState> state = currentState();
    const CameraTransform camera = cameraTransform(*state, at);
    const Point source = sourceFromCanvas(*state, camera.invert(fromCanvas));
    return {source.x / state->sourceWidth, source.y / state->sourceHeight};
}

std::shared_ptr<const RenderState> Composition::stateForOutput(const BgraView& out) const {
    if (out.isEmpty() || out.width > canvasWidth_ || out.height > canvasHeight_)
        throw std::invalid_argument("compose: the output buffer must be canvas-sized or smaller");
    return stateForSize(out.width, out.height, true);
}

void Composition::compose(BgraConstView source, const BgraConstView* webcam, double at,
                          BgraView out) const {
    compose(source, webcam, at, out, 0, out.height);
}

void Composition::compose(BgraConstView source, const BgraConstView* webcam, double at,
                          BgraView out, int firstRow, int rowCount) const {
    const std::shared_ptr<const RenderState> state = stateForOutput(out);
    renderFrame(*state, source, webcam, at, out, firstRow, rowCount);
}

void Composition::composeParallel(BgraConstView source, const BgraConstView* webcam, double at,
                                  BgraView out, int threadCount) const {
    // One state for all bands, so that a rebuild in between cannot mix two looks in one frame.
    const std::shared_ptr<const RenderState> state = stateForOutput(out);
    const int threads = std::clamp(threadCount, 1, out.height);
    if (threads == 1) {
        renderFrame(*state, source, webcam, at, out, 0, out.height);
        return;
    }

    std::unique_ptr<BandPool> bands;
    {
        std::lock_guard lock(bandsLock_);
        bands = std::move(idleBands_);
    }
    // A pool of another size is replaced (and joined) outside the lock.
    if (!bands || bands->threadCount() != threads)
        bands = std::make_unique<BandPool>(threads);
    // Twice as many bands as threads, as the export has: a thread that finishes early takes
    // another band instead of waiting for the slowest.
    const int bandCount = std::min(out.height, 2 * threads);
    const int rowsPerBand = (out.height + bandCount - 1) / bandCount;
    struct GiveBack {
        const Composition& composition;
        std::unique_ptr<BandPool>& bands;
        ~GiveBack() {
            std::lock_guard lock(composition.bandsLock_);
            if (!composition.idleBands_)
                composition.idleBands_ = std::move(bands);
            // Otherwise this call's pool goes with `bands`, after the lock.
        }
    } giveBack{*this, bands};
    bands->run(bandCount, [&](int band) {
        renderFrame(*state, source, webcam, at, out, band * rowsPerBand, rowsPerBand);
    });
}

} // namespace spulwerk
