// The desktop services a screen recording draws on, gathered in one plain struct so that the
// Linux set-up (LinuxPlatform) and tests' fakes hand the recorder the same thing.
#pragma once

#include "base/DisplayLayout.h"
#include "platform/AudioSources.h"
#include "platform/CameraDevices.h"
#include "platform/CursorSource.h"
#include "platform/PointerInput.h"
#include "platform/ScreenCapture.h"
#include "platform/ScreenCast.h"
#include "platform/WindowList.h"

#include <memory>
#include <optional>
#include <string>

namespace spulwerk {

struct CaptureServices {
    ScreenCaptureFactory screenCapture;
    // The window list: window frames (the capture finds the excluded processes' windows).
    std::shared_ptr<WindowList> windows;
    // The display bounds behind the geometry.
    std::shared_ptr<DisplayLayout> layout;
    // System audio and microphone; null records neither.
    std::shared_ptr<AudioSources> audio;
    // Owned by the one recording it is handed to: an input is started at most once.
    std::unique_ptr<PointerInput> pointerInput;
    std::shared_ptr<CursorSource> cursor;
    // The webcam; null makes the webcam fail to start (the recording goes on without it).
    std::shared_ptr<CameraDevices> cameras;
    // What capture.json says of the cursor (its cursorMode): "embedded" when the capture's
    // pictures show it, "metadata" when the desktop tells it beside them; none on X11, where
    // the cursor is never in the picture.
    std::optional<std::string> cursorMode;
    // The screen-cast session the capture, pointer and cursor come from, kept open as long as
    // the recording holds these services; none on X11.
    std::shared_ptr<ScreenCastSession> screenCastSession;
};

} // namespace spulwerk
