// Writes a file whole or not at all: a temporary file beside the target, flushed to disk,
// then renamed over it. A reader never sees half a file.
#pragma once

#include <filesystem>
#include <string_view>

namespace spulwerk {

// Throws std::system_error (with the system's message) when the file cannot be written.
void writeFileAtomically(const std::filesystem::path& path, std::string_view data);

} // namespace spulwerk
