// spulwerk-cli check: writes a recording folder's check video test-output.mov.
#pragma once

#include <string>
#include <vector>

namespace spulwerk::cli {

// args are the arguments after "check". Returns the exit status.
int runCheck(const std::vector<std::string>& args);

extern const char* const checkUsage;

} // namespace spulwerk::cli
