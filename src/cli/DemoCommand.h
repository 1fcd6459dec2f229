// spulwerk-cli demo: writes a synthetic recording folder to try the studio without recording.
#pragma once

#include <string>
#include <vector>

namespace spulwerk::cli {

// args are the arguments after "demo". Returns the exit status.
int runDemo(const std::vector<std::string>& args);

extern const char* const demoUsage;

} // namespace spulwerk::cli
