// What the source search found and how the main window's source list shows it: the labels of
// each source type and the status text that goes with them.
#pragma once

#include "base/Result.h"
#include "capture/DeviceRecorder.h"
#include "platform/Displays.h"
#include "platform/ScreenCast.h"
#include "platform/WindowList.h"
#include "platform/linux/LinuxPlatform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk {

// The segments of the source type control, in their order.
enum class SourceType { display = 0, window = 1, region = 2, device = 3 };

// Already filtered and sorted as the source list shows it.
struct SourceList {
    std::vector<DisplayInfo> displays;
    std::vector<WindowInfo> windows;
    std::vector<DeviceRecorder::Device> devices;
    // A Wayland desktop: no client sees its screens or other programs' windows, the system's
    // own dialog chooses them when a recording begins. What its screen-cast service offers,
    // and why there is none when it offers nothing (displays, windows and regions then cannot
    // be recorded).
    bool chosenInDialog = false;
    ScreenCastAvailability screenCast;
    std::string screenCastProblem;
    // Whether the recording gets the clicks for the automatic zooms (not on every desktop).
    bool clicksRecorded = true;
    bool operator==(const SourceList&) const = default;
    // The dialog can give a source of this type: a monitor for displays and regions, a window
    // for windows (not every desktop's service offers windows).
    bool dialogOffers(SourceType type) const;
};

// "Bildschirm 1 – 3024×1964 px": numbered from 1, the size in pixels.
std::string displayLabel(const DisplayInfo& display, int number);

// One label per source of the type, in the list's order.
std::vector<std::string> sourceLabels(const SourceList& sources, SourceType type);

// "Bereit. 2 Bildschirm(e) gefunden." and its siblings, for the type's list.
std::string sourceStatusText(const SourceList& sources, SourceType type);

// The display whose bounds contain the window's centre; none when no display does.
std::optional<DisplayInfo> displayOfWindow(const SourceList& sources, const WindowInfo& window);

// Contract: search() is called on the main thread and blocks briefly on the display server,
// the sound server and the camera nodes.
class SourceSearch {
public:
    virtual ~SourceSearch() = default;
    virtual Result<SourceList> search() = 0;
};

// The desktop's displays, its windows without those of ownPid, and its external devices.
class PlatformSourceSearch final : public SourceSearch {
public:
    PlatformSourceSearch(LinuxPlatform platform, uint32_t ownPid)
        : platform_(std::move(platform)), ownPid_(ownPid) {}
    Result<SourceList> search() override;

private:
    LinuxPlatform platform_;
    uint32_t ownPid_;
};

} // namespace spulwerk
