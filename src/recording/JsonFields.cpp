#include "recording/JsonFields.h"

#include "base/SystemErrorText.h"
#include "recording/RecordingFolder.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace spulwerk::jsonfields {

namespace {

std::string inQuotes(std::string_view text) {
    return "„" + std::string(text) + "“";
}

} // namespace

json parse(std::string_view text, std::string_view fileName) {
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::parse_error& error) {
        // The parser's own text quotes the bytes it read, which for a garbage file are
        // garbage on the terminal: the position says enough.
        throw DecodeError(std::string(fileName) + " ist kein gültiges JSON (Fehler bei Byte " +
                          std::to_string(error.byte) + ")");
    } catch (const json::exception&) {
        throw DecodeError(std::string(fileName) +
                          " ist kein gültiges JSON (eine Zahl ist zu groß)");
    }
}

ObjectReader::ObjectReader(const json& value, std::string_view fileName, std::string path)
    : value_(value), fileName_(fileName), path_(std::move(path)) {
    if (!value_.is_object()) {
        if (path_.empty())
            throw DecodeError(std::string(fileName_) + " enthält kein JSON-Objekt");
        throw DecodeError(std::string(fileName_) + ": Feld " + inQuotes(path_) +
                          " hat den falschen Typ (Objekt erwartet)");
    }
}

std::string ObjectReader::where(const char* key) const {
    return path_.empty() ? std::string(key) : path_ + "." + key;
}

bool ObjectReader::has(const char* key) const {
    auto found = value_.find(key);
    return found != value_.end() && !found->is_null();
}

const json& ObjectReader::required(const char* key) const {
    auto found = value_.find(key);
    if (found == value_.end())
        throw DecodeError(std::string(fileName_) + ": Feld " + inQuotes(where(key)) + " fehlt");
    return *found;
}

void ObjectReader::wrongType(const char* key, const char* expected) const {
    throw DecodeError(std::string(fileName_) + ": Feld " + inQuotes(where(key)) +
                      " hat den falschen Typ (" + expected + " erwartet)");
}

void ObjectReader::invalidValue(const char* key, std::string_view text) const {
    throw DecodeError(std::string(fileName_) + ": Feld " + inQuotes(where(key)) +
                      " hat einen ungültigen Wert " + inQuotes(text));
}

double ObjectReader::number(const char* key) const {
    const json& value = required(key);
    if (!value.is_number())
        wrongType(key, "Zahl");
    return value.get<double>();
}

int64_t ObjectReader::integerIn(const char* key, double minimum, double maximum) const {
    const json& value = required(key);
    auto outOfRange = [&] {
        throw DecodeError(std::string(fileName_) + ": Feld " + inQuotes(where(key)) +
                          " liegt außerhalb des gültigen Bereichs (" + value.dump() + ")");
    };
    if (value.is_number_unsigned()) {
        uint64_t number = value.get<uint64_t>();
        if (static_cast<double>(number) > maximum || number > uint64_t(INT64_MAX))
            outOfRange();
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) {
        int64_t number = value.get<int64_t>();
        if (static_cast<double>(number) < minimum || static_cast<double>(number) > maximum)
            outOfRange();
        return number;
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        if (std::trunc(number) != number)
            wrongType(key, "ganze Zahl");
        // maximum is 2^63 - 1 or smaller; as a double 2^63 itself would pass a <= test.
        if (number < minimum || number >= maximum + 1.0)
            outOfRange();
        return static_cast<int64_t>(number);
    }
    wrongType(key, "ganze Zahl");
}

int64_t ObjectReader::integer(const char* key) const {
    return integerIn(key, -9223372036854775808.0, 9223372036854775807.0);
}

uint32_t ObjectReader::unsigned32(const char* key) const {
    return static_cast<uint32_t>(integerIn(key, 0.0, 4294967295.0));
}

bool ObjectReader::boolean(const char* key) const {
    const json& value = required(key);
    if (!value.is_boolean())
        wrongType(key, "Wahrheitswert");
    return value.get<bool>();
}

std::string ObjectReader::string(const char* key) const {
    const json& value = required(key);
    if (!value.is_string())
        wrongType(key, "Text");
    return value.get<std::string>();
}

std::optional<double> ObjectReader::optionalNumber(const char* key) const {
    if (!has(key))
        return std::nullopt;
    return number(key);
}

std::optional<std::string> ObjectReader::optionalString(const char* key) const {
    if (!has(key))
        return std::nullopt;
    return string(key);
}

const json& ObjectReader::arrayAt(const json& value, const char* key) const {
    if (!value.is_array())
        wrongType(key, "Liste");
    return value;
}

namespace {

void requireFinite(const json& value, std::string_view fileName, const std::string& path) {
    if (value.is_number_float()) {
        if (!std::isfinite(value.get<double>()))
            throw std::invalid_argument(std::string(fileName) + ": Feld " + inQuotes(path) +
                                        " ist keine endliche Zahl");
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items())
            requireFinite(member, fileName, path.empty() ? key : path + "." + key);
    } else if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i)
            requireFinite(value[i], fileName, path + "[" + std::to_string(i) + "]");
    }
}

} // namespace

std::string serialize(const json& value, std::string_view fileName) {
    requireFinite(value, fileName, "");
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path,
                                         std::error_code& error) {
    // O_NONBLOCK: a FIFO planted in a recording folder must not hang the reader.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = std::make_error_code(S_ISDIR(status.st_mode) ? std::errc::is_a_directory
                                                             : std::errc::invalid_argument);
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    content.reserve(static_cast<size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = std::error_code(errno, std::generic_category());
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    error.clear();
    return content;
}

std::string readRequiredFile(const std::filesystem::path& folder, std::string_view fileName) {
    Result<std::filesystem::path> file = folderFile(folder, fileName);
    if (!file)
        throw DecodeError(file.error().message);
    std::error_code error;
    std::optional<std::string> text = readWholeFile(file.value(), error);
    if (text)
        return std::move(*text);
    if (error == std::errc::no_such_file_or_directory)
        throw DecodeError(std::string(fileName) + " fehlt im Aufnahmeordner");
    throw DecodeError(
        std::string(fileName) + " kann nicht gelesen werden (" +
        (error.category() == std::generic_category() || error.category() == std::system_category()
             ? systemErrorText(error.value())
             : error.message()) +
        ")");
}

} // namespace spulwerk::jsonfields
