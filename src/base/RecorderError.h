// The program's own failure: what() is the German message the user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace spulwerk {

class RecorderError : public std::runtime_error {
public:
    explicit RecorderError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace spulwerk
