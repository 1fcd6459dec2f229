// The choice between the X11 capture and the screen-cast portal.
#include "platform/linux/CaptureBackend.h"

#include <cstdlib>
#include <string_view>

namespace spulwerk {

Result<CaptureBackend> chooseCaptureBackend(const EnvironmentLookup& environment) {
    auto variable = [&](const char* name) -> std::string_view {
        const char* value = environment(name);
        return value ? value : "";
    };
    const std::string_view forced = variable(captureBackendVariable);
    if (forced == "x11")
        return CaptureBackend::x11;
    if (forced == "wayland")
        return CaptureBackend::wayland;
    if (!forced.empty())
        return Error{std::string(captureBackendVariable) +
                     " kennt nur „x11“ und „wayland“, nicht „" + std::string(forced) + "“."};
    if (!variable("WAYLAND_DISPLAY").empty() || variable("XDG_SESSION_TYPE") == "wayland")
        return CaptureBackend::wayland;
    return CaptureBackend::x11;
}

Result<CaptureBackend> chooseCaptureBackend() {
    return chooseCaptureBackend([](const char* name) { return std::getenv(name); });
}

std::string captureBackendName(CaptureBackend backend) {
    return backend == CaptureBackend::wayland ? "Wayland" : "X11";
}

} // namespace spulwerk
