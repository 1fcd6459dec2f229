// The machine's cameras: listing them, the default camera, the permission question, and
// opening one at the size its recorder asks for.
#pragma once

#include "platform/Camera.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk {

struct CameraDeviceInfo {
    std::string path;          // the device node, e.g. "/dev/video0"; opens the camera
    std::string name;          // the driver's card name
    std::string busInfo;       // the driver's bus description, e.g. "usb-0000:00:14.0-4"
    std::string usbDevice;     // sysfs path of the USB device (see UsbDevicePath.h), else empty
    uint32_t capabilities = 0; // the node's own V4L2 capability bits
    bool operator==(const CameraDeviceInfo&) const = default;
};

enum class CameraSizeRule {
    // The webcam: 1920 × 1080 when the camera delivers it, else 1280 × 720, else the size
    // the device is set to.
    preferHd,
    // External devices: the size the device is set to, unchanged.
    deviceFormat,
};

// There is no permission prompt on this platform: access is granted unless the device node
// cannot be opened (missing rights, held exclusively by another program).
enum class CameraAuthorization {
    granted,
    denied,
};

// Why a camera node refused us, for a message that says what the user can do about it.
struct RefusedCamera {
    std::string path;  // the node, e.g. "/dev/video0"
    std::string group; // the group that owns the node and may open it; empty when unknown
    bool busy = false; // held exclusively by another program rather than closed to us
    bool operator==(const RefusedCamera&) const = default;
};

// Contract: every call may come from any thread and blocks only briefly (opening device
// nodes); the object keeps nothing open between calls.
class CameraDevices {
public:
    virtual ~CameraDevices() = default;

    // Video capture nodes in device-number order; metadata and output-only nodes are left out.
    // Empty when there are none or none can be queried.
    virtual std::vector<CameraDeviceInfo> list() = 0;

    // The first entry of list(), or nothing when there is no camera.
    virtual std::optional<CameraDeviceInfo> defaultCamera() = 0;

    // For the default camera. With no camera at all the answer is granted: opening then
    // reports the missing camera, which is the more useful message.
    virtual CameraAuthorization authorization() = 0;

    // When authorization() is denied: the first node that refused, and why.
    virtual std::optional<RefusedCamera> refusedCamera() { return std::nullopt; }

    // Opens the node, negotiates the size by rule and prepares streaming. Failures carry a
    // German message naming the device.
    virtual Result<std::unique_ptr<Camera>> open(const std::string& path, CameraSizeRule rule) = 0;
};

} // namespace spulwerk
