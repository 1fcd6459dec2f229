// Small helpers shared by the spulwerk-cli commands: argument errors, number lists, the event
// loop and the progress bar.
#pragma once

#include <QCoreApplication>

#include <filesystem>
#include <functional>
#include <memory>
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

// One option of a command: "--name VALUE" (takesValue) or the flag "--name". apply sees the
// value ("" for a flag) and throws UsageError when it is not acceptable.
struct Option {
    std::string name;
    bool takesValue;
    std::function<void(const std::string& value)> apply;
};

// Parses "FOLDER [options]" in any order: each option at most once, exactly one folder.
// Throws UsageError for an unknown option, a missing value, a repeated option, a second
// positional argument or a missing folder.
std::filesystem::path
parseFolderAndOptions(const std::vector<std::string>& args, const std::vector<Option>& options,
                      const std::string& missingFolder = "der Aufnahmeordner fehlt");

// A recording cut short (killed, crashed, a full disk) is completed before a command reads its
// folder, and the user is told so once, on standard error. The reason when it cannot be.
std::optional<std::string> completeInterruptedRecording(const std::filesystem::path& folder);

// The Qt event loop of a command whose work reports through it (progress, completions). One
// at a time.
std::unique_ptr<QCoreApplication> makeEventLoop();

// A progress bar on standard error, drawn only when standard error is a terminal.
class ProgressBar {
public:
    ProgressBar();
    void show(double fraction);
    // Ends the bar's line, if one was drawn.
    void end();

private:
    const bool enabled_;
    int shownPercent_ = -1;
};

// Exit statuses shared by all commands.
constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
// The export finished around damage in source.mov (the text says where); the video is there.
constexpr int exitDamagedSource = 3;

} // namespace spulwerk::cli
