#include "flow/CameraPreview.h"

#include "base/Log.h"

namespace spulwerk {

Result<std::unique_ptr<CameraPreview>> CameraPreview::open(CameraDevices& cameras) {
    std::optional<CameraDeviceInfo> device = cameras.defaultCamera();
    if (!device)
        return Error{noCameraMessage};
    Result<std::unique_ptr<Camera>> camera = cameras.open(device->path, CameraSizeRule::preferHd);
    if (!camera) {
        Log::write("Webcam", "Vorschau: " + camera.error().message);
        return Error{noCameraMessage};
    }
    return std::unique_ptr<CameraPreview>(new CameraPreview(std::move(camera).value()));
}

CameraPreview::CameraPreview(std::unique_ptr<Camera> camera)
    : camera_(std::move(camera)), preview_(std::make_shared<WebcamPreview>()) {
    starter_ = std::thread([camera = camera_.get(), preview = preview_] {
        Result<void> started = camera->start(
            "spulwerk.preview",
            [preview](const CameraFrame& frame) { preview->update(frame.image); },
            [](const Error& error) { Log::write("Webcam", "Vorschau beendet: " + error.message); });
        if (!started)
            Log::write("Webcam", "Vorschau: " + started.error().message);
    });
}

CameraPreview::~CameraPreview() {
    starter_.join();
    camera_->stop();
}

} // namespace spulwerk
