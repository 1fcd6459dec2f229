// Numbers in user texts and log lines, always with a decimal point. printf and iostreams
// follow the process locale, which Qt sets to the user's at start: under a German locale
// "%.1f" writes "2,0". These never consult the locale.
#pragma once

#include <string>

namespace spulwerk {

// `decimals` digits after the point, rounded as printf's "%.*f" rounds in the C locale
// (2.05 → "2.0" for one decimal, because 2.05 is stored as 2.04999…); "inf", "-inf", "nan"
// for values that are not finite. A negative count counts as 0.
std::string fixedDecimal(double value, int decimals);

// The shortest text that reads back as exactly `value`, always with a point or an exponent
// ("2" is written "2.0", 0.1 "0.1", 1e21 "1e+21").
std::string shortestDecimal(double value);

} // namespace spulwerk
