// The V4L2 implementation of CameraDevices: /dev/video* capture nodes, opened through
// libv4l2 so that any camera format arrives converted.
#pragma once

#include "platform/CameraDevices.h"

#include <filesystem>

namespace spulwerk {

class V4l2CameraDevices final : public CameraDevices {
public:
    // The folders are parameters so that tests can point the scan at a folder of their own.
    explicit V4l2CameraDevices(std::filesystem::path deviceDir = "/dev",
                               std::filesystem::path sysfsClassDir = "/sys/class/video4linux");

    // The default camera is the capture node with the lowest number: the one the kernel
    // registered first, normally the built-in camera.
    std::vector<CameraDeviceInfo> list() override;
    std::optional<CameraDeviceInfo> defaultCamera() override;
    CameraAuthorization authorization() override;
    std::optional<RefusedCamera> refusedCamera() override;
    Result<std::unique_ptr<Camera>> open(const std::string& path, CameraSizeRule rule) override;

private:
    std::filesystem::path deviceDir_;
    std::filesystem::path sysfsClassDir_;
};

} // namespace spulwerk
