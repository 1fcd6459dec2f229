// spulwerk-cli sources: the displays, windows and external devices a recording can show, with
// the labels the main window's source list gives them.
#pragma once

#include "flow/SourceList.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace spulwerk::cli {

// args are the arguments after "sources". Returns the exit status.
int runSources(const std::vector<std::string>& args);

extern const char* const sourcesUsage;

std::string sourcesText(const SourceList& sources);
nlohmann::json sourcesJson(const SourceList& sources);

} // namespace spulwerk::cli
