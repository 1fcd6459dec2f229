// spulwerk-cli demo: options, progress on a terminal and the exit statuses.
#include "cli/DemoCommand.h"

#include "cli/CommandLine.h"
#include "demo/DemoRecording.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace spulwerk::cli {

const char* const demoUsage =
    "  spulwerk-cli demo FOLDER [--seconds N] [--size WxH] [--webcam] [--no-audio]\n"
    "      Schreibt eine künstliche Aufnahme (Standard: 10 s, 1920x1080, 60 fps, mit Ton)\n"
    "      in FOLDER, der noch nicht existieren oder leer sein muss.\n";

namespace {

struct DemoArguments {
    std::filesystem::path folder;
    DemoOptions options;
};

int parseDimension(std::string_view text, std::string_view whole) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw UsageError("--size erwartet BREITExHÖHE, nicht \"" + std::string(whole) + "\"");
    return value;
}

DemoArguments parse(const std::vector<std::string>& args) {
    DemoArguments parsed;
    bool haveFolder = false, haveSeconds = false, haveSize = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw UsageError(arg + " braucht einen Wert");
            return args[++i];
        };
        if (arg == "--seconds") {
            if (haveSeconds)
                throw UsageError("--seconds ist doppelt angegeben");
            parsed.options.seconds = parseNumber(value(), arg);
            haveSeconds = true;
        } else if (arg == "--size") {
            if (haveSize)
                throw UsageError("--size ist doppelt angegeben");
            const std::string& size = value();
            const size_t x = size.find_first_of("xX");
            if (x == std::string::npos)
                throw UsageError("--size erwartet BREITExHÖHE, nicht \"" + size + "\"");
            parsed.options.width = parseDimension(std::string_view(size).substr(0, x), size);
            parsed.options.height = parseDimension(std::string_view(size).substr(x + 1), size);
            haveSize = true;
        } else if (arg == "--webcam") {
            parsed.options.webcam = true;
        } else if (arg == "--no-audio") {
            parsed.options.audio = false;
        } else if (arg.starts_with("--")) {
            throw UsageError("unbekannte Option " + arg);
        } else if (!haveFolder) {
            parsed.folder = arg;
            haveFolder = true;
        } else {
            throw UsageError("zu viele Argumente: " + arg);
        }
    }
    if (!haveFolder)
        throw UsageError("der Zielordner fehlt");
    if (auto invalid = validateDemoOptions(parsed.options))
        throw UsageError(invalid->message);
    return parsed;
}

} // namespace

int runDemo(const std::vector<std::string>& args) {
    const DemoArguments arguments = parse(args);
    const bool showProgress = isatty(STDERR_FILENO);
    int lastPercent = -1;
    auto progress = [&](double fraction) {
        const int percent = static_cast<int>(fraction * 100);
        if (!showProgress || percent == lastPercent)
            return;
        lastPercent = percent;
        std::fprintf(stderr, "\rDemo-Aufnahme: %3d %%", percent);
        std::fflush(stderr);
    };
    Result<void> written = writeDemoRecording(arguments.folder, arguments.options, progress);
    if (showProgress && lastPercent >= 0)
        std::fputs("\n", stderr);
    if (!written) {
        std::cerr << "Demo-Aufnahme fehlgeschlagen: " << written.error().message << "\n";
        return exitFailure;
    }
    const DemoOptions& o = arguments.options;
    std::cout << "Demo-Aufnahme geschrieben: " << arguments.folder.string() << " ("
              << demoFrameCount(o) << " Bilder, " << o.width << "x" << o.height << ", " << o.fps
              << " fps" << (o.audio ? ", Systemton und Mikrofon" : "")
              << (o.webcam ? ", Kamera" : "") << ")\n";
    return exitSuccess;
}

} // namespace spulwerk::cli
