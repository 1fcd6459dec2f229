// The desktop's services on Linux, set up in one place for every front end (the command line,
// the application): on an X11 desktop X11 for displays, windows, screen capture, pointer and
// cursor; on a Wayland desktop the screen-cast portal, whose own dialog chooses the screen or
// window; PulseAudio for sound, V4L2 for cameras; each behind its platform interface.
#pragma once

#include "base/DisplayLayout.h"
#include "base/Result.h"
#include "platform/AudioPlayback.h"
#include "platform/AudioSources.h"
#include "platform/CameraDevices.h"
#include "platform/CaptureServices.h"
#include "platform/Displays.h"
#include "platform/GlobalShortcut.h"
#include "platform/PointerInput.h"
#include "platform/ScreenCast.h"
#include "platform/WindowList.h"
#include "platform/linux/CaptureBackend.h"

#include <memory>
#include <string>

namespace spulwerk {

// Threads: open() and captureServices() from any thread; the services themselves state their
// own contracts. Copies share the same services.
class LinuxPlatform {
public:
    // Chooses the backend (chooseCaptureBackend). On X11 connects to the X server
    // (displayName empty: $DISPLAY) for the displays and the window list, and fails with a
    // German message when no X server answers or the build has no X11 backend. On Wayland
    // nothing is connected yet: displays() and windows() list nothing (the portal's dialog
    // chooses), screenCast() offers the sessions. The sound server and the cameras are asked
    // only when used, so their absence (or a build without their backend) is no failure here.
    static Result<LinuxPlatform> open(const std::string& displayName = {});
    static Result<LinuxPlatform> open(CaptureBackend backend, const std::string& displayName = {});

    CaptureBackend backend() const { return backend_; }
    // The desktop's screen-cast service on Wayland (a stand-in that says why in a build
    // without it); null on X11.
    const std::shared_ptr<ScreenCastService>& screenCast() const { return screenCast_; }

    const std::shared_ptr<Displays>& displays() const { return displays_; }
    // The same X connection as displays(), asked about bounds for the recording geometry.
    const std::shared_ptr<DisplayLayout>& layout() const { return layout_; }
    const std::shared_ptr<WindowList>& windows() const { return windows_; }
    const std::shared_ptr<AudioSources>& sounds() const { return sounds_; }
    const std::shared_ptr<CameraDevices>& cameras() const { return cameras_; }

    // Everything one screen recording needs, with a pointer input of its own and a fresh
    // cursor connection. A cursor that cannot be read is logged and left out: the recording
    // then goes on without cursor pictures. X11 only: on Wayland the recording's services
    // come from its screen-cast session.
    CaptureServices captureServices() const;
    // Everything one recording of a screen-cast session needs: its stream, its cursor and
    // pointer moves (when the desktop tells them), the sound and the cameras.
    CaptureServices captureServices(const std::shared_ptr<ScreenCastSession>& session) const;

    // The preview's sound output on the default sink (see AudioPlayback). Fails with the sound
    // server's German message, or says that PulseAudio is not available in a build without it.
    static Result<std::unique_ptr<AudioPlayback>>
    openAudioPlayback(const std::string& threadName, AudioPlayback::Pull pull,
                      AudioPlayback::FailureHandler onFailure);

    // The keys that stop a running recording from any program: a key grab on X11; on Wayland
    // the desktop's GlobalShortcuts portal where it has one. Where there are none (no portal,
    // a build without the backend) a stand-in answers every registration with the reason.
    std::unique_ptr<GlobalShortcut> openGlobalShortcut() const;

    // Clicks where the desktop gives no program another's pointer events (Wayland): whether a
    // screen-cast recording whose cursor positions come as metadata also gets clicks, read
    // from the input devices this user may already read (/dev/input, evdev). False in a build
    // without evdev. The flow's status text otherwise says that zooms are set by hand
    // (SourceList::clicksRecorded). Logs what it found ("Pointer").
    static bool screenCastClicksReadable();
    // A screen cast's moves (ScreenCastSession::pointerInput()) with those clicks merged in,
    // placed where the moves last were; the moves alone without readable devices or evdev;
    // null without moves (an embedded cursor tells no positions, so clicks would have none).
    static std::unique_ptr<PointerInput> withScreenCastClicks(std::unique_ptr<PointerInput> moves);

private:
    LinuxPlatform() = default;

    CaptureBackend backend_ = CaptureBackend::x11;
    std::string displayName_;
    std::shared_ptr<ScreenCastService> screenCast_;
    std::shared_ptr<Displays> displays_;
    std::shared_ptr<DisplayLayout> layout_;
    std::shared_ptr<WindowList> windows_;
    std::shared_ptr<AudioSources> sounds_;
    std::shared_ptr<CameraDevices> cameras_;
};

} // namespace spulwerk
