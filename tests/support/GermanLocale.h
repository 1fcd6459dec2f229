// A German locale for the tests that check that texts keep their decimal point under every
// locale. Machines often have only C and C.UTF-8; then the locale is generated from the
// system's locale sources into a private folder that LOCPATH names, for this process and
// the programs it starts.
#pragma once

#include <string>

namespace spulwerk::test {

inline constexpr const char* germanLocaleName = "de_DE.UTF-8";

struct GermanLocale {
    bool available = false;
    std::string reason; // why not, when it is not available
};

// Computed once per process; the generated folder lives until the process ends.
const GermanLocale& germanLocale();

} // namespace spulwerk::test
