// Which desktop a recording is made on: the X server directly, or a Wayland compositor through
// the desktop's screen-cast portal. Chosen from the session's environment; SPULWERK_CAPTURE
// ("x11" or "wayland") forces either.
#pragma once

#include "base/Result.h"

#include <functional>
#include <string>

namespace spulwerk {

enum class CaptureBackend { x11, wayland };

inline constexpr const char* captureBackendVariable = "SPULWERK_CAPTURE";

// Reads a variable of the environment; null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// SPULWERK_CAPTURE when set (a German message for any value but "x11" and "wayland"); else
// Wayland when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is "wayland"; else X11.
Result<CaptureBackend> chooseCaptureBackend(const EnvironmentLookup& environment);
// The same over the process's environment.
Result<CaptureBackend> chooseCaptureBackend();

// "X11" or "Wayland", for messages and the log.
std::string captureBackendName(CaptureBackend backend);

} // namespace spulwerk
