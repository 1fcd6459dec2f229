// German texts for the system errors a user meets (full disk, no rights, a missing file, a
// folder in the way, a refused connection, damaged data). The system's own English text goes
// to the log; the user reads one of these inside a German sentence.
#pragma once

#include <string>

namespace spulwerk {

// The text for an errno value, e.g. ENOSPC -> "Auf dem Datenträger ist kein Platz mehr frei".
// No final full stop: it stands inside a sentence or in brackets.
std::string systemErrorText(int errnoValue);

} // namespace spulwerk
