// spulwerk-cli sources: the displays, windows and external devices a recording can show, with
// the labels the main window's source list gives them.
#pragma once

#include "capture/DeviceRecorder.h"
#include "platform/Displays.h"
#include "platform/WindowList.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk::cli {

// args are the arguments after "sources". Returns the exit status.
int runSources(const std::vector<std::string>& args);

extern const char* const sourcesUsage;

// What the search found, already filtered and sorted as the source list shows it.
struct SourceList {
    std::vector<DisplayInfo> displays;
    std::vector<WindowInfo> windows;
    std::vector<DeviceRecorder::Device> devices;
};

// "Bildschirm 1 – 3024×1964 px": numbered from 1, the size in pixels.
std::string displayLabel(const DisplayInfo& display, int number);

std::string sourcesText(const SourceList& sources);
nlohmann::json sourcesJson(const SourceList& sources);

} // namespace spulwerk::cli
