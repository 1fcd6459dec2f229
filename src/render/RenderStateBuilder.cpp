// The rebuild of the render state: geometry and engines, then the static images, each kept
// from the previous state when what it is drawn from is unchanged.
#include "render/RenderStateBuilder.h"

#include "render/Composition.h"
#include "render/CropRect.h"
#include "render/OverlayRuns.h"
#include "render/StaticImages.h"
#include "render/ZoomList.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace spulwerk {

namespace {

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

ZoomEngine::Parameters zoomParametersFor(const ProjectSettings& settings) {
    return ZoomEngine::Parameters::forStudio(settings.zoomScale, settings.tempo);
}

} // namespace

std::vector<ZoomSpec> zoomSpecsFor(const RenderInputs& inputs, const ProjectSettings& settings) {
    const double W = static_cast<double>(inputs.info.pixelWidth);
    const double H = static_cast<double>(inputs.info.pixelHeight);
    return effectiveZoomSpecs(settings, inputs.track, W, H, cropRect(settings, W, H),
                              zoomParametersFor(settings));
}

std::shared_ptr<const RenderState>
buildRenderState(const RenderInputs& inputs, const ProjectSettings& settings,
                 const std::vector<ZoomSpec>& zoomSpecs, int width, int height,
                 const RenderState* previous, ImageDrawing drawing) {
    if (previous && (previous->canvasWidth != width || previous->canvasHeight != height))
        previous = nullptr;
    auto state = std::make_shared<RenderState>();
    const CaptureInfo& info = inputs.info;
    const double W = static_cast<double>(info.pixelWidth);
    const double H = static_cast<double>(info.pixelHeight);
    const double Cw = width, Ch = height;
    // Exactly 1 at the canvas's own size, so that its images stay those of the lengths given.
    const double scale = height == inputs.canvasHeight ? 1.0 : Ch / inputs.canvasHeight;
    state->sourceWidth = W;
    state->sourceHeight = H;
    state->canvasWidth = width;
    state->canvasHeight = height;
    state->lengthScale = scale;
    state->pointPixelScale = info.pointPixelScale;

    state->cropRect = cropRect(settings, W, H);
    const double cw = state->cropRect.width, ch = state->cropRect.height;

    const size_t maskCount = std::min(settings.masks.size(), Composition::maxMasks);
    for (const MaskRect& mask : std::span(settings.masks).first(maskCount)) {
        if (std::optional<Rect> rect = maskInImageSpace(mask, W, H))
            state->maskRects.push_back(*rect);
    }

    // A crop or padding that leaves nothing to show gives an empty screen rectangle rather
    // than an infinite or negative scale.
    const double pad = 2 * settings.padding * Ch;
    const double fit = (cw > 0 && ch > 0) ? std::min((Cw - pad) / cw, (Ch - pad) / ch) : 0;
    if (fit > 0 && std::isfinite(fit)) {
        state->contentScale = fit;
        const double shownWidth = cw * fit, shownHeight = ch * fit;
        state->screenRect =
            Rect{(Cw - shownWidth) / 2, (Ch - shownHeight) / 2, shownWidth, shownHeight};
    }
    // The drawing of rounded rectangles needs a radius of at most half the shorter side.
    const Rect& screen = state->screenRect;
    state->cornerRadius =
        std::clamp(settings.cornerRadius * scale, 0.0, std::min(screen.width, screen.height) / 2);

    state->smoothing = settings.smoothing;
    if (previous && previous->cursorEngine && previous->smoothing == settings.smoothing)
        state->cursorEngine = previous->cursorEngine;
    else
        state->cursorEngine = std::make_shared<const CursorEngine>(
            inputs.track.events, info.duration, settings.smoothing);

    state->zoomSpecs = zoomSpecs;
    state->zoomParameters = zoomParametersFor(settings);
    if (previous && previous->zoomEngine && previous->zoomSpecs == zoomSpecs &&
        previous->zoomParameters == state->zoomParameters)
        state->zoomEngine = previous->zoomEngine;
    else
        state->zoomEngine =
            std::make_shared<const ZoomEngine>(zoomSpecs, W, H, state->zoomParameters);

    for (const PointerSample& sample : inputs.track.events) {
        if (sample.kind == PointerKind::down && state->cropRect.contains({sample.px, sample.py}))
            state->clicks.push_back(sample);
    }
    // In time order, whatever the file's order, for the search of the rings alive.
    std::stable_sort(state->clicks.begin(), state->clicks.end(),
                     [](const PointerSample& a, const PointerSample& b) { return a.t < b.t; });
    state->cursorChanges = inputs.track.cursorChanges;

    state->backgroundRed = settings.backgroundRed;
    state->backgroundGreen = settings.backgroundGreen;
    state->backgroundBlue = settings.backgroundBlue;
    // An exact background serves the preview as well; one drawn for the preview is drawn
    // again when exact pixels are asked for.
    const bool sameBackground =
        previous && previous->backgroundRed == settings.backgroundRed &&
        previous->backgroundGreen == settings.backgroundGreen &&
        previous->backgroundBlue == settings.backgroundBlue &&
        (previous->backgroundDrawing == ImageDrawing::exact || drawing == ImageDrawing::preview);
    state->backgroundDrawing = sameBackground ? previous->backgroundDrawing : drawing;
    const bool sameShadow = previous && previous->screenRect == state->screenRect &&
                            previous->cornerRadius == state->cornerRadius;
    const BackgroundColor colour{settings.backgroundRed, settings.backgroundGreen,
                                 settings.backgroundBlue};
    if (sameBackground)
        state->background = previous->background;
    else if (drawing == ImageDrawing::preview)
        state->background = SharedImage<BgraImage>(
            makePreviewBackground(width, height, colour, inputs.buildThreads));
    else
        state->background =
            SharedImage<BgraImage>(makeBackground(width, height, colour, inputs.buildThreads));
    state->shadowAlpha = sameShadow ? previous->shadowAlpha
                                    : SharedImage<AlphaImage>(makeShadowAlpha(
                                          width, height, state->screenRect, state->cornerRadius,
                                          scale, inputs.buildThreads));
    state->shadowedBase =
        sameBackground && sameShadow
            ? previous->shadowedBase
            : SharedImage<BgraImage>(composeShadowedBase(
                  state->background.get(), state->shadowAlpha.get(), inputs.buildThreads));
    state->ringImage = inputs.ringImage;
    // A cursor the desktop drew into the picture gets no second one over it: without its
    // pictures no cursor is placed, while the rings and the zooms still follow the clicks.
    if (!info.cursorInPicture())
        state->cursorAssets = inputs.cursorAssets;

    state->webcamEnabledState = settings.webcamEnabled;
    state->webcamZoomState = std::max(settings.webcamZoom, 1.0);
    if (inputs.hasWebcam && settings.webcamEnabled) {
        const double size = settings.webcamSize * Ch;
        const double margin = 0.03 * Ch;
        const bool right = settings.webcamCorner % 2 == 0;
        const bool bottom = settings.webcamCorner < 2;
        state->bubbleRect = Rect{right ? Cw - margin - size : margin,
                                 bottom ? margin : Ch - margin - size, size, size};
        if (size > 0 && std::isfinite(size)) {
            if (previous && previous->bubbleMask && previous->bubbleRect == state->bubbleRect) {
                state->bubbleMask = previous->bubbleMask;
                state->bubbleBorder = previous->bubbleBorder;
                state->bubbleBorderRuns = previous->bubbleBorderRuns;
            } else {
                state->bubbleMask = std::make_shared<const AlphaTile>(
                    makeBubbleMask(width, height, state->bubbleRect));
                state->bubbleBorder = std::make_shared<const BgraTile>(
                    makeBubbleBorder(width, height, state->bubbleRect, scale));
                state->bubbleBorderRuns = std::make_shared<const OverlayRuns>(*state->bubbleBorder);
            }
        }
    }

    state->pixelBlock = static_cast<int>(std::max(std::round(H / 80), 12.0));
    state->cursorScaleSetting = settings.cursorScale;
    return state;
}

} // namespace spulwerk
