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
    DemoOptions& o = parsed.options;
    auto size = [&](const std::string& text) {
        const size_t x = text.find_first_of("xX");
        if (x == std::string::npos)
            throw UsageError("--size erwartet BREITExHÖHE, nicht \"" + text + "\"");
        o.width = parseDimension(std::string_view(text).substr(0, x), text);
        o.height = parseDimension(std::string_view(text).substr(x + 1), text);
    };
    parsed.folder = parseFolderAndOptions(args,
                                          {{"--seconds", true,
                                            [&](const std::string& v) {
                                                o.seconds = parseNumber(v, "--seconds");
                                            }},
                                           {"--size", true, size},
                                           {"--webcam", false,
                                            [&](const std::string&) {
                                                o.webcam = true;
                                            }},
                                           {"--no-audio", false,
                                            [&](const std::string&) {
                                                o.audio = false;
                                            }}},
                                          "der Zielordner fehlt");
    if (auto invalid = validateDemoOptions(parsed.options))
        throw UsageError(invalid->message);
    return parsed;
}

} // namespace

int runDemo(const std::vector<std::string>& args) {
    const DemoArguments arguments = parse(args);
    ProgressBar bar;
    auto progress = [&](double fraction) {
        bar.show(fraction);
    };
    Result<void> written = writeDemoRecording(arguments.folder, arguments.options, progress);
    bar.end();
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
