// The frames a movie's video track stores, by time, read from the container alone (no
// decoding): what a decoder should be able to give back, so that an export can tell a frame
// that was never recorded (the recorder skips idle frames) from one that did not decode.
#pragma once

#include "base/Result.h"

#include <filesystem>
#include <vector>

namespace spulwerk {

struct StoredFrames {
    std::vector<double> times; // presentation times in seconds as stored, ascending
    double endSeconds = 0;     // the end of the last frame, in the same clock
};

// Demuxes the whole track. Fails with FFmpeg's message when the file cannot be opened or has
// no video track; a file that breaks off gives the frames before the break.
Result<StoredFrames> storedFrames(const std::filesystem::path& path, int streamIndex = -1);

} // namespace spulwerk
