// spulwerk-cli inspect: what the studio computes from a recording folder, as JSON.
#pragma once

#include <string>
#include <vector>

namespace spulwerk::cli {

// args are the arguments after "inspect". Returns the exit status.
int runInspect(const std::vector<std::string>& args);

extern const char* const inspectUsage;

} // namespace spulwerk::cli
