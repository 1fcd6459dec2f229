#include "cli/CommandLine.h"

#include "base/QtProcess.h"
#include "media/RecordingRecovery.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <set>
#include <unistd.h>

namespace spulwerk::cli {

std::optional<std::string> completeInterruptedRecording(const std::filesystem::path& folder) {
    Result<std::optional<RecoveredRecording>> completed = completeUnfinishedRecording(folder);
    if (!completed)
        return completed.error().message;
    if (completed.value())
        std::cerr << recoveredRecordingMessage << std::endl;
    return std::nullopt;
}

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

std::filesystem::path parseFolderAndOptions(const std::vector<std::string>& args,
                                            const std::vector<Option>& options,
                                            const std::string& missingFolder) {
    std::optional<std::filesystem::path> folder;
    std::set<std::string> seen;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.starts_with("--")) {
            if (folder)
                throw UsageError("zu viele Argumente: " + arg);
            folder = arg;
            continue;
        }
        auto option = std::find_if(options.begin(), options.end(),
                                   [&](const Option& o) { return o.name == arg; });
        if (option == options.end())
            throw UsageError("unbekannte Option " + arg);
        if (!seen.insert(arg).second)
            throw UsageError(arg + " ist doppelt angegeben");
        if (option->takesValue && i + 1 >= args.size())
            throw UsageError(arg + " braucht einen Wert");
        option->apply(option->takesValue ? args[++i] : std::string());
    }
    if (!folder)
        throw UsageError(missingFolder);
    return *folder;
}

std::unique_ptr<QCoreApplication> makeEventLoop() {
    // Qt keeps referring to argc and argv while the application exists.
    static int argc = 1;
    static char name[] = "spulwerk-cli";
    static char* argv[] = {name, nullptr};
    routeQtMessagesToLog();
    auto application = std::make_unique<QCoreApplication>(argc, argv);
    restoreNumericLocale();
    return application;
}

ProgressBar::ProgressBar() : enabled_(isatty(STDERR_FILENO) == 1) {}

void ProgressBar::show(double fraction) {
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    const int percent = static_cast<int>(clamped * 100);
    if (!enabled_ || percent == shownPercent_)
        return;
    constexpr int width = 40;
    const int filled = static_cast<int>(std::lround(clamped * width));
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '-');
    std::fprintf(stderr, "\r[%s] %3d %%", bar.c_str(), percent);
    std::fflush(stderr);
    shownPercent_ = percent;
}

void ProgressBar::end() {
    if (shownPercent_ >= 0)
        std::fputs("\n", stderr);
    shownPercent_ = -1;
}

} // namespace spulwerk::cli
