// spulwerk-cli record: one screen, window, region or device recording into a recording folder,
// until a time has passed or the process is asked to end (SIGINT, SIGTERM).
#pragma once

#include "base/Rect.h"
#include "capture/DeviceRecorder.h"
#include "capture/Recorder.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk::cli {

// args are the arguments after "record". Returns the exit status.
int runRecord(const std::vector<std::string>& args);

extern const char* const recordUsage;

struct RecordArguments {
    enum class Kind { display, window, region, device };
    Kind kind = Kind::display;
    int number = 0;        // display, region, device: as `sources` numbers them, from 1
    uint32_t windowID = 0; // window
    Rect region;           // region: points relative to the display's top-left corner
    int fps = 60;
    bool systemAudio = true;
    bool microphone = true;
    bool webcam = false;
    std::optional<double> seconds;
    std::optional<std::filesystem::path> folder;
    bool operator==(const RecordArguments&) const = default;
};

// Throws UsageError for a missing or second source, an unknown option or a bad value.
RecordArguments parseRecordArguments(const std::vector<std::string>& args);

} // namespace spulwerk::cli
