// spulwerk-cli still: writes one composed studio frame of a recording folder as PNG.
#pragma once

#include <string>
#include <vector>

namespace spulwerk::cli {

// args are the arguments after "still". Returns the exit status.
int runStill(const std::vector<std::string>& args);

extern const char* const stillUsage;

} // namespace spulwerk::cli
