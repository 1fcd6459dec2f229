// The program's one diagnostic channel: an append-only text file,
// $XDG_STATE_HOME/Spulwerk/Spulwerk.log (default ~/.local/state/Spulwerk/Spulwerk.log).
// Each entry is "HH:mm:ss.SSS [Category] message\n" in local time, stamped when the log queue
// writes it. Writing never blocks the caller and never fails visibly.
#pragma once

#include <filesystem>
#include <string>

namespace spulwerk::Log {

// Callable from any thread, including real-time capture callbacks: copies the strings and
// returns; the file work happens on the serial queue "spulwerk.log".
void write(std::string category, std::string message);

// The log file. Its folder is created (with parents) when this is first computed.
const std::filesystem::path& url();

// Waits until every entry written so far is on disk (for process exit and tests).
void flush();

} // namespace spulwerk::Log
