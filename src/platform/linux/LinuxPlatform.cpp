// Opening the Linux backends behind the platform interfaces. A backend the build left out
// (SPULWERK_HAVE_X11, _PULSE, _V4L2 are 0) is replaced by its stand-in.
#include "platform/linux/LinuxPlatform.h"

#include "base/Log.h"
#include "platform/unavailable/UnavailableBackends.h"

#include <unistd.h>

#if SPULWERK_HAVE_EVDEV
#include "platform/evdev/EvdevPointerInput.h"
#endif
#if SPULWERK_HAVE_PIPEWIRE
#include "platform/pipewire/PipeWireStream.h"
#endif
#if SPULWERK_HAVE_PULSE
#include "platform/pulse/PulseAudioPlayback.h"
#include "platform/pulse/PulseAudioSources.h"
#endif
#if SPULWERK_HAVE_V4L2
#include "platform/v4l2/V4l2CameraDevices.h"
#endif
#if SPULWERK_HAVE_PORTAL
#include "platform/portal/PortalGlobalShortcut.h"
#include "platform/portal/PortalScreenCast.h"
#endif
#if SPULWERK_HAVE_X11
#include "platform/x11/X11CursorSource.h"
#include "platform/x11/X11Displays.h"
#include "platform/x11/X11GlobalShortcut.h"
#include "platform/x11/X11PointerInput.h"
#include "platform/x11/X11ScreenCapture.h"
#include "platform/x11/X11WindowList.h"
#endif

namespace spulwerk {

namespace {

[[maybe_unused]] std::shared_ptr<AudioSources> openSounds() {
#if SPULWERK_HAVE_PULSE
    return std::make_shared<PulseAudioSources>();
#else
    return std::make_shared<UnavailableAudioSources>();
#endif
}

[[maybe_unused]] std::shared_ptr<CameraDevices> openCameras() {
#if SPULWERK_HAVE_V4L2
    return std::make_shared<V4l2CameraDevices>();
#else
    return std::make_shared<UnavailableCameraDevices>();
#endif
}

#if SPULWERK_HAVE_PORTAL && SPULWERK_HAVE_PIPEWIRE
Result<portal::StreamServices> connectStream(int fd, uint32_t node, bool cursorMetadata) {
    auto opened = pipewire::PipeWireStream::open({fd, node, cursorMetadata});
    if (!opened)
        return opened.error();
    std::shared_ptr<pipewire::PipeWireStream> stream = std::move(opened).value();
    portal::StreamServices services;
    services.captureFactory = stream->captureFactory();
    services.pointerInput = [stream] {
        return stream->pointerInput();
    };
    services.cursor = stream->cursor();
    services.ended = [weak = std::weak_ptr(stream)](const Error& error) {
        if (auto alive = weak.lock())
            alive->end(error);
    };
    services.keepAlive = stream;
    return services;
}
#endif

// Without PipeWire nobody could read the portal's stream: the stand-in says so before the
// system's dialog would ask for a screen.
std::shared_ptr<ScreenCastService> openScreenCastService() {
#if SPULWERK_HAVE_PORTAL && SPULWERK_HAVE_PIPEWIRE
    return std::make_shared<portal::PortalScreenCastService>(connectStream);
#else
    return std::make_shared<UnavailableScreenCastService>();
#endif
}

// On Wayland no client sees the desktop's monitors or other programs' windows: the portal's
// dialog chooses among them.
class ChosenInDialogDisplays final : public Displays {
public:
    Result<std::vector<DisplayInfo>> list() override { return std::vector<DisplayInfo>{}; }
};

class ChosenInDialogWindows final : public WindowList {
public:
    Result<std::vector<WindowInfo>> list() override { return std::vector<WindowInfo>{}; }
    std::optional<Rect> frame(uint32_t) override { return std::nullopt; }
};

const char* cursorModeName(ScreenCastCursor mode) {
    switch (mode) {
    case ScreenCastCursor::embedded:
        return "embedded";
    case ScreenCastCursor::metadata:
        return "metadata";
    case ScreenCastCursor::hidden:
        break;
    }
    return nullptr;
}

} // namespace

Result<LinuxPlatform> LinuxPlatform::open(const std::string& displayName) {
    Result<CaptureBackend> backend = chooseCaptureBackend();
    if (!backend)
        return backend.error();
    return open(backend.value(), displayName);
}

Result<LinuxPlatform> LinuxPlatform::open(CaptureBackend backend, const std::string& displayName) {
    if (backend == CaptureBackend::wayland) {
        LinuxPlatform platform;
        platform.backend_ = CaptureBackend::wayland;
        platform.displays_ = std::make_shared<ChosenInDialogDisplays>();
        platform.windows_ = std::make_shared<ChosenInDialogWindows>();
        platform.screenCast_ = openScreenCastService();
        platform.sounds_ = openSounds();
        platform.cameras_ = openCameras();
        return platform;
    }
#if SPULWERK_HAVE_X11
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
    platform.sounds_ = openSounds();
    platform.cameras_ = openCameras();
    return platform;
#else
    // Without the display server there is nothing to record from; sound and cameras alone
    // make no screen recording.
    (void)displayName;
    return Error{x11UnavailableMessage};
#endif
}

CaptureServices LinuxPlatform::captureServices() const {
    CaptureServices services;
#if SPULWERK_HAVE_X11
    if (backend_ == CaptureBackend::x11) {
        services.screenCapture = x11::X11ScreenCapture::factory(displayName_);
        services.pointerInput = std::make_unique<x11::X11PointerInput>(displayName_);
        if (auto cursor = x11::X11CursorSource::open(displayName_))
            services.cursor = std::move(cursor).value();
        else
            Log::write("Pointer", "Cursor nicht lesbar: " + cursor.error().message);
    }
#endif
    services.windows = windows_;
    services.layout = layout_;
    services.audio = sounds_;
    services.cameras = cameras_;
    return services;
}

CaptureServices
LinuxPlatform::captureServices(const std::shared_ptr<ScreenCastSession>& session) const {
    CaptureServices services;
    services.screenCastSession = session;
    services.screenCapture = session->captureFactory();
    services.pointerInput = withScreenCastClicks(session->pointerInput());
    services.cursor = session->cursor();
    if (const char* mode = cursorModeName(session->cursorMode()))
        services.cursorMode = mode;
    services.windows = windows_;
    services.audio = sounds_;
    services.cameras = cameras_;
    return services;
}

Result<std::unique_ptr<AudioPlayback>>
LinuxPlatform::openAudioPlayback(const std::string& threadName, AudioPlayback::Pull pull,
                                 AudioPlayback::FailureHandler onFailure) {
#if SPULWERK_HAVE_PULSE
    auto opened = PulseAudioPlayback::open(threadName, std::move(pull), std::move(onFailure));
    if (!opened)
        return opened.error();
    return std::unique_ptr<AudioPlayback>(std::move(opened).value());
#else
    (void)threadName;
    (void)pull;
    (void)onFailure;
    return Error{pulseUnavailableMessage};
#endif
}

std::unique_ptr<GlobalShortcut> LinuxPlatform::openGlobalShortcut() const {
    if (backend_ == CaptureBackend::wayland) {
#if SPULWERK_HAVE_PORTAL
        return portal::openPortalGlobalShortcut();
#else
        return std::make_unique<UnavailableGlobalShortcut>(noShortcutServiceMessage);
#endif
    }
#if SPULWERK_HAVE_X11
    return std::make_unique<x11::X11GlobalShortcut>(displayName_);
#else
    return std::make_unique<UnavailableGlobalShortcut>(x11UnavailableMessage);
#endif
}

bool LinuxPlatform::screenCastClicksReadable() {
#if SPULWERK_HAVE_EVDEV
    evdev::EvdevScan scan = evdev::scanPointerDevices();
    Log::write("Pointer", "Klicks aus /dev/input: " + evdev::describeScan(scan));
    return scan.clicksReadable();
#else
    Log::write("Pointer", evdevUnavailableMessage);
    return false;
#endif
}

std::unique_ptr<PointerInput>
LinuxPlatform::withScreenCastClicks(std::unique_ptr<PointerInput> moves) {
#if SPULWERK_HAVE_EVDEV
    return evdev::withEvdevClicks(std::move(moves));
#else
    return moves;
#endif
}

} // namespace spulwerk
