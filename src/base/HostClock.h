// The host clock: CLOCK_MONOTONIC in seconds. Capture samples, input events and the
// recording's time zero are all measured on it.
#pragma once

namespace spulwerk {

double hostClockSeconds();

} // namespace spulwerk
