// Still frames: exact frame grabs of source.mov (and webcam.mov) composed on the canvas.
#include "render/PreviewImage.h"

#include "media/MovieAsset.h"
#include "media/VideoReader.h"
#include "render/Composition.h"

#include <algorithm>

namespace spulwerk {

std::optional<BgraImage> previewImage(const Composition& composition, double at,
                                      PreviewWebcam webcam) {
    const double duration = composition.info().duration;
    const double grabAt = std::min(std::max(at, 0.0), std::max(duration - 0.05, 0.0));
    Result<VideoFrame> source = grabFrame(composition.sourceFile(), grabAt);
    if (!source || !source.value().image)
        return std::nullopt;

    std::optional<VideoFrame> camera;
    if (webcam == PreviewWebcam::shown && composition.settings().webcamEnabled &&
        composition.webcamFile()) {
        const double cameraTime = grabAt - composition.info().webcamOffset.value_or(0);
        Result<MovieAsset> asset = MovieAsset::open(*composition.webcamFile());
        // Outside the webcam movie there is no webcam picture of that time.
        if (asset && cameraTime >= 0 && cameraTime < asset.value().durationSeconds()) {
            Result<VideoFrame> grabbed = grabFrame(*composition.webcamFile(), cameraTime);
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
