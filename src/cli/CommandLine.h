// Small helpers shared by the spulwerk-cli commands: argument errors and number lists.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace spulwerk::cli {

// Thrown for wrong arguments; main prints the usage text and exits with status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "1.5,-2,3e-1" -> {1.5, -2, 0.3}. Throws UsageError for an empty item, trailing text or a
// value that is not a finite number.
std::vector<double> parseNumberList(std::string_view text, std::string_view option);
double parseNumber(std::string_view text, std::string_view option);

// Exit statuses shared by all commands.
constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

} // namespace spulwerk::cli
