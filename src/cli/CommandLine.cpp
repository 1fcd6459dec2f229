#include "cli/CommandLine.h"

#include <charconv>
#include <cmath>

namespace spulwerk::cli {

double parseNumber(std::string_view text, std::string_view option) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        !std::isfinite(value))
        throw UsageError(std::string(option) + ": keine gültige Zahl: \"" + std::string(text) +
                         "\"");
    return value;
}

std::vector<double> parseNumberList(std::string_view text, std::string_view option) {
    std::vector<double> values;
    size_t begin = 0;
    for (;;) {
        size_t comma = text.find(',', begin);
        std::string_view item =
            text.substr(begin, comma == std::string_view::npos ? text.npos : comma - begin);
        values.push_back(parseNumber(item, option));
        if (comma == std::string_view::npos)
            break;
        begin = comma + 1;
    }
    return values;
}

} // namespace spulwerk::cli
