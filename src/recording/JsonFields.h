// Reading and writing the recording folder's JSON files: typed field access with German
// messages that name the file and the key, and the one way these files are serialised.
// Internal to the recording library.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace spulwerk::jsonfields {

using nlohmann::json;

// A file that does not have the expected shape. what() is the German message.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the whole text; "<file> ist kein gültiges JSON (<parser message>)" otherwise.
json parse(std::string_view text, std::string_view fileName);

// Typed access to one JSON object of a file. Every accessor checks the type strictly:
// numbers for doubles (integer or not, finite), integers as JSON integers or as floats with an
// exact integral value in range, booleans only as true/false, strings only as strings.
// Optional accessors treat an absent key and null alike.
class ObjectReader {
public:
    // Throws when value is not an object. path names the object in messages ("" = top level).
    ObjectReader(const json& value, std::string_view fileName, std::string path = {});

    // Present and not null.
    bool has(const char* key) const;

    double number(const char* key) const;
    int64_t integer(const char* key) const;
    uint32_t unsigned32(const char* key) const;
    bool boolean(const char* key) const;
    std::string string(const char* key) const;

    std::optional<double> optionalNumber(const char* key) const;
    std::optional<std::string> optionalString(const char* key) const;

    // Each element is decoded by decodeElement(ObjectReader) in list order.
    template <typename T, typename Decode>
    std::vector<T> list(const char* key, Decode decodeElement) const {
        return listAt<T>(required(key), key, decodeElement);
    }
    template <typename T, typename Decode>
    std::optional<std::vector<T>> optionalList(const char* key, Decode decodeElement) const {
        if (!has(key))
            return std::nullopt;
        return listAt<T>(value_.at(key), key, decodeElement);
    }

    // "<file>: Feld „<path>“ hat einen ungültigen Wert „<text>“".
    [[noreturn]] void invalidValue(const char* key, std::string_view text) const;

private:
    const json& required(const char* key) const;
    std::string where(const char* key) const;
    [[noreturn]] void wrongType(const char* key, const char* expected) const;
    int64_t integerIn(const char* key, double minimum, double maximum) const;
    const json& arrayAt(const json& value, const char* key) const;

    template <typename T, typename Decode>
    std::vector<T> listAt(const json& value, const char* key, Decode& decodeElement) const {
        const json& array = arrayAt(value, key);
        std::vector<T> result;
        result.reserve(array.size());
        for (size_t i = 0; i < array.size(); ++i)
            result.push_back(decodeElement(
                ObjectReader(array[i], fileName_, where(key) + "[" + std::to_string(i) + "]")));
        return result;
    }

    const json& value_;
    std::string_view fileName_;
    std::string path_;
};

// Pretty-printed text with keys in byte order. Invalid UTF-8 in strings (window titles taken
// from other programs) is replaced rather than failing the whole file. Throws
// std::invalid_argument naming the field when a number is not finite: JSON cannot hold it, and
// writing null would make the file unreadable for the strict readers.
std::string serialize(const json& value, std::string_view fileName);

// The whole content of a file; nullopt with the reason in error when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::error_code& error);

// The text of <folder>/<fileName> for the strict readers; throws DecodeError
// "<file> fehlt im Aufnahmeordner" or "<file> kann nicht gelesen werden (<reason>)".
std::string readRequiredFile(const std::filesystem::path& folder, std::string_view fileName);

} // namespace spulwerk::jsonfields
