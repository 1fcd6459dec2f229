// Opening the Linux backends behind the platform interfaces.
#include "platform/LinuxPlatform.h"

#include "base/Log.h"
#include "platform/pulse/PulseAudioSources.h"
#include "platform/v4l2/V4l2CameraDevices.h"
#include "platform/x11/X11CursorSource.h"
#include "platform/x11/X11Displays.h"
#include "platform/x11/X11PointerInput.h"
#include "platform/x11/X11ScreenCapture.h"
#include "platform/x11/X11WindowList.h"

namespace spulwerk {

Result<LinuxPlatform> LinuxPlatform::open(const std::string& displayName) {
    auto displays = x11::X11Displays::open(displayName);
    if (!displays)
        return displays.error();
    auto windows = x11::X11WindowList::open(displayName);
    if (!windows)
        return windows.error();
    LinuxPlatform platform;
    platform.displayName_ = displayName;
    std::shared_ptr<x11::X11Displays> layout = std::move(displays).value();
    platform.displays_ = layout;
    platform.layout_ = std::move(layout);
    platform.windows_ = std::move(windows).value();
    platform.sounds_ = std::make_shared<PulseAudioSources>();
    platform.cameras_ = std::make_shared<V4l2CameraDevices>();
    return platform;
}

CaptureServices LinuxPlatform::captureServices() const {
    CaptureServices services;
    services.screenCapture = x11::X11ScreenCapture::factory(displayName_);
    services.windows = windows_;
    services.layout = layout_;
    services.audio = sounds_;
    services.pointerInput = std::make_unique<x11::X11PointerInput>(displayName_);
    if (auto cursor = x11::X11CursorSource::open(displayName_))
        services.cursor = std::move(cursor).value();
    else
        Log::write("Pointer", "Cursor nicht lesbar: " + cursor.error().message);
    services.cameras = cameras_;
    return services;
}

} // namespace spulwerk
