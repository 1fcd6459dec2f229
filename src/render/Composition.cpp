// Loading a recording folder, the rebuild of the render state and the frame entry points.
#include "render/Composition.h"

#include "base/BandPool.h"
#include "base/RecorderError.h"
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

// Smallest whole-pixel rectangle containing r, in the picture, or nothing below 2 x 2.
std::optional<Rect> maskInImageSpace(const MaskRect& mask, double W, double H) {
    double x = mask.x * W, width = mask.width * W;
    double y = H - (mask.y + mask.height) * H, height = mask.height * H;
    if (width < 0) {
        x += width;
        width = -width;
    }
    if (height < 0) {
        y += height;
        height = -height;
    }
    const double minX = std::max(std::floor(x), 0.0);
    const double minY = std::max(std::floor(y), 0.0);
    const double maxX = std::min(std::ceil(x + width), W);
    const double maxY = std::min(std::ceil(y + height), H);
    if (!(maxX - minX >= 2) || !(maxY - minY >= 2))
        return std::nullopt;
    return Rect{minX, minY, maxX - minX, maxY - minY};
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
    info_ = CaptureInfo::load(folder_);
    track_ = PointerTrack::load(folder_);
    if (std::optional<std::string> invalid = info_.implausibility())
        throw RecorderError(*invalid);
    if (info_.webcamFile)
        webcamFile_ = resolveInsideFolder(folder_, *info_.webcamFile);
    settings_ = ProjectSettings::load(folder_);
    rebuild();
}

Composition::~Composition() = default;

void Composition::setSettings(ProjectSettings settings) {
    if (settings == settings_)
        return;
    settings_ = std::move(settings);
    rebuild();
}

void Composition::rebuild() {
    auto state = std::make_shared<RenderState>();
    const double W = static_cast<double>(info_.pixelWidth);
    const double H = static_cast<double>(info_.pixelHeight);
    const double Cw = canvasWidth_, Ch = canvasHeight_;
    state->sourceWidth = W;
    state->sourceHeight = H;
    state->canvasWidth = canvasWidth_;
    state->canvasHeight = canvasHeight_;
    state->pointPixelScale = info_.pointPixelScale;

    state->cropRect = cropRect(settings_, W, H);
    const double cw = state->cropRect.width, ch = state->cropRect.height;

    for (const MaskRect& mask : settings_.masks) {
        if (std::optional<Rect> rect = maskInImageSpace(mask, W, H))
            state->maskRects.push_back(*rect);
    }

    // A crop or padding that leaves nothing to show gives an empty screen rectangle rather
    // than an infinite or negative scale.
    const double pad = 2 * settings_.padding * Ch;
    const double scale = (cw > 0 && ch > 0) ? std::min((Cw - pad) / cw, (Ch - pad) / ch) : 0;
    if (scale > 0 && std::isfinite(scale)) {
        state->contentScale = scale;
        const double width = cw * scale, height = ch * scale;
        state->screenRect = Rect{(Cw - width) / 2, (Ch - height) / 2, width, height};
    }
    // The drawing of rounded rectangles needs a radius of at most half the shorter side.
    const Rect& screen = state->screenRect;
    state->cornerRadius =
        std::clamp(settings_.cornerRadius, 0.0, std::min(screen.width, screen.height) / 2);

    state->cursorEngine.emplace(track_.events, info_.duration, settings_.smoothing);

    const ZoomEngine::Parameters parameters =
        ZoomEngine::Parameters::forStudio(settings_.zoomScale, settings_.tempo);
    std::vector<ZoomSpec> specs =
        effectiveZoomSpecs(settings_, track_, W, H, state->cropRect, parameters);
    state->zoomEngine.emplace(specs, W, H, parameters);

    for (const PointerSample& sample : track_.events) {
        if (sample.kind == PointerKind::down && state->cropRect.contains({sample.px, sample.py}))
            state->clicks.push_back(sample);
    }
    state->cursorChanges = track_.cursorChanges;

    state->background = makeBackground(
        canvasWidth_, canvasHeight_,
        {settings_.backgroundRed, settings_.backgroundGreen, settings_.backgroundBlue});
    state->shadowAlpha =
        makeShadowAlpha(canvasWidth_, canvasHeight_, state->screenRect, state->cornerRadius);
    state->shadowedBase = composeShadowedBase(state->background, state->shadowAlpha);
    state->ringImage = makeRingImage();

    state->cursorAssets = loadCursors(track_, folder_);

    state->webcamEnabledState = settings_.webcamEnabled;
    state->webcamZoomState = std::max(settings_.webcamZoom, 1.0);
    if (hasWebcam() && settings_.webcamEnabled) {
        const double size = settings_.webcamSize * Ch;
        const double margin = 0.03 * Ch;
        const bool right = settings_.webcamCorner % 2 == 0;
        const bool bottom = settings_.webcamCorner < 2;
        state->bubbleRect = Rect{right ? Cw - margin - size : margin,
                                 bottom ? margin : Ch - margin - size, size, size};
        if (size > 0 && std::isfinite(size)) {
            state->bubbleMask = makeBubbleMask(canvasWidth_, canvasHeight_, state->bubbleRect);
            state->bubbleBorder = makeBubbleBorder(canvasWidth_, canvasHeight_, state->bubbleRect);
        }
    }

    state->pixelBlock = static_cast<int>(std::max(std::round(H / 80), 12.0));
    state->cursorScaleSetting = settings_.cursorScale;

    std::shared_ptr<const RenderState> installed = std::move(state);
    {
        std::lock_guard lock(stateLock_);
        state_.swap(installed);
    }
    zoomSpecs_ = std::move(specs);
    // The old state is released here, outside the lock.
}

std::shared_ptr<const RenderState> Composition::currentState() const {
    std::lock_guard lock(stateLock_);
    return state_;
}

std::shared_ptr<const CompositionSnapshot> Composition::snapshot() const {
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

void Composition::compose(BgraConstView source, const BgraConstView* webcam, double at,
                          BgraView out) const {
    compose(source, webcam, at, out, 0, canvasHeight_);
}

void Composition::compose(BgraConstView source, const BgraConstView* webcam, double at,
                          BgraView out, int firstRow, int rowCount) const {
    if (out.isEmpty() || out.width != canvasWidth_ || out.height != canvasHeight_)
        throw std::invalid_argument("compose: the output buffer must be canvas-sized");
    const std::shared_ptr<const RenderState> state = currentState();
    renderFrame(*state, source, webcam, at, out, firstRow, rowCount);
}

void Composition::composeParallel(BgraConstView source, const BgraConstView* webcam, double at,
                                  BgraView out, int threadCount) const {
    const int threads = std::clamp(threadCount, 1, canvasHeight_);
    if (threads == 1) {
        compose(source, webcam, at, out);
        return;
    }
    if (out.isEmpty() || out.width != canvasWidth_ || out.height != canvasHeight_)
        throw std::invalid_argument("compose: the output buffer must be canvas-sized");
    // One state for all bands, so that a rebuild in between cannot mix two looks in one frame.
    const std::shared_ptr<const RenderState> state = currentState();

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
    const int bandCount = std::min(canvasHeight_, 2 * threads);
    const int rowsPerBand = (canvasHeight_ + bandCount - 1) / bandCount;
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
