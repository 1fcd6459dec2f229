#include "base/NumberFormat.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace spulwerk {

std::string fixedDecimal(double value, int decimals) {
    decimals = std::max(decimals, 0);
    // The largest double has 309 digits before the point.
    std::string text(static_cast<size_t>(320 + decimals), '\0');
    auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value,
                                      std::chars_format::fixed, decimals);
    text.resize(error == std::errc() ? static_cast<size_t>(end - text.data()) : 0);
    return text;
}

std::string shortestDecimal(double value) {
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string out(text, error == std::errc() ? end : text);
    if (out.find_first_of(".en") == std::string::npos)
        out += ".0";
    return out;
}

} // namespace spulwerk
