// Plays a sine tone into a sink of the test server and tells when its first frame sounded,
// on the host clock: the reference the captures' time stamps are checked against.
#pragma once

#include "base/Result.h"

#include <string>

namespace spulwerk::test {

struct Tone {
    double leadInSeconds = 0.4; // silence first, so that the tone meets a running stream
    double durationSeconds = 0.5;
    double frequency = 1000;
    float amplitude = 0.5f;
    double tailSeconds = 0.2;
};

// Blocks until everything has been played. The result is the host-clock time at which the
// tone's first frame is played: the write time plus the stream's latency at that moment,
// less what was written after it.
Result<double> playTone(const std::string& sinkName, const Tone& tone);

} // namespace spulwerk::test
