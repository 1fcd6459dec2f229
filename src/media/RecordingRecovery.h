// Completing a recording folder whose recording never finished (the recorder was killed, the
// machine went down, the disk ran full): the folder still holds capture.json as written at the
// start, the journal of what came since and the movie up to its last fragment. Every tool that
// opens a folder goes through this first, so such a folder is completed once, by whichever
// comes first, from what survived.
#pragma once

#include "base/Result.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace spulwerk {

inline constexpr const char* recoveredRecordingMessage =
    "Aufnahme wurde nach einem Abbruch wiederhergestellt.";

struct RecoveredRecording {
    double duration = 0; // seconds, to the end of the last sample that survived
    int64_t framesWritten = 0;
    int64_t pointerEvents = 0;
    bool operator==(const RecoveredRecording&) const = default;
};

// Nothing to complete (no journal: a finished folder, or no folder at all): nullopt, and
// nothing is touched. Otherwise writes pointer.json and capture.json with the duration and the
// frame count of the movie as it survived, removes the journal and logs it. Fails with a
// German message, the folder left as it was, when the recording is still running, or when
// capture.json, the journal or the movie cannot be read.
Result<std::optional<RecoveredRecording>>
completeUnfinishedRecording(const std::filesystem::path& folder);

} // namespace spulwerk
