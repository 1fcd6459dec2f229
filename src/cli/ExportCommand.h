// spulwerk-cli export: writes a recording folder's studio video studio-output.mp4 or .mov.
#pragma once

#include <string>
#include <vector>

namespace spulwerk::cli {

// args are the arguments after "export". Returns the exit status.
int runExport(const std::vector<std::string>& args);

extern const char* const exportUsage;

} // namespace spulwerk::cli
