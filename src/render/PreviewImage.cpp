// Still frames: exact frame grabs of source.mov (and webcam.mov) composed on the canvas.
#include "render/PreviewImage.h"

#include "media/FrameGrabber.h"
#include "media/MovieAsset.h"
#include "media/VideoReader.h"
#include "render/Composition.h"

#include <algorithm>

namespace spulwerk {

namespace {

double webcamDuration(const Composition& composition) {
    Result<MovieAsset> asset = MovieAsset::open(*composition.webcamFile());
    return asset ? asset.value().durationSeconds() : 0;
}

} // namespace

double previewGrabTime(double at, double duration) {
    return std::min(std::max(at, 0.0), std::max(duration - 0.05, 0.0));
}

std::optional<BgraImage> previewImage(const Composition& composition, double at,
                                      PreviewWebcam webcam) {
    const double duration = composition.info().duration;
    const double grabAt = previewGrabTime(at, duration);
    Result<VideoFrame> source = composition.previewGenerator().grab(grabAt);
    if (!source || !source.value().image)
        return std::nullopt;

    std::optional<VideoFrame> camera;
    if (webcam == PreviewWebcam::shown && composition.settings().webcamEnabled &&
        composition.webcamFile()) {
        const double cameraTime = grabAt - composition.info().webcamOffset.value_or(0);
        // Outside the webcam movie there is no webcam picture of that time.
        if (cameraTime >= 0 && cameraTime < webcamDuration(composition)) {
            Result<VideoFrame> grabbed = composition.webcamGenerator()->grab(cameraTime);
            if (grabbed && grabbed.value().image)
                camera = grabbed.value();
        }
    }

    BgraImage out(composition.canvasWidth(), composition.canvasHeight());
    std::optional<BgraConstView> cameraView;
    if (camera)
        cameraView = camera->image->view();
    composition.compose(source.value().image->view(), cameraView ? &*cameraView : nullptr, at,
                        out.view());
    return out;
}

} // namespace spulwerk
