// Numbers in the check video's texts: fixed decimals with a point whatever the process locale
// (Qt sets the user's locale at start, under which printf would write a comma).
#pragma once

#include <charconv>
#include <string>

namespace spulwerk {

inline std::string fixedDecimal(double value, int decimals) {
    char text[64];
    auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (error != std::errc())
        return "?";
    return std::string(text, end);
}

} // namespace spulwerk
