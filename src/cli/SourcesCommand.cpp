#include "cli/SourcesCommand.h"

#include "cli/CommandLine.h"
#include "platform/ShareableWindows.h"
#include "platform/linux/LinuxPlatform.h"

#include <unistd.h>

#include <clocale>
#include <cmath>
#include <iostream>
#include <sstream>

namespace spulwerk::cli {

const char* const sourcesUsage =
    "  spulwerk-cli sources [--json]\n"
    "      Listet die Bildschirme, Fenster und externen Geräte, die aufgenommen werden\n"
    "      können, mit der Nummer oder Fenster-ID, die record erwartet.\n";

namespace {

int pixels(double points, double scale) {
    return static_cast<int>(points * scale);
}

} // namespace

std::string sourcesText(const SourceList& sources) {
    std::ostringstream out;
    out << "Bildschirme:\n";
    for (size_t i = 0; i < sources.displays.size(); ++i)
        out << "  " << i + 1 << "  " << displayLabel(sources.displays[i], static_cast<int>(i) + 1)
            << "\n";
    out << sourceStatusText(sources, SourceType::display) << "\n\nFenster:\n";
    for (const WindowInfo& window : sources.windows)
        out << "  " << window.windowID << "  " << windowLabel(window) << "\n";
    out << sourceStatusText(sources, SourceType::window) << "\n\nGeräte:\n";
    for (size_t i = 0; i < sources.devices.size(); ++i)
        out << "  " << i + 1 << "  " << sources.devices[i].name << "\n";
    out << sourceStatusText(sources, SourceType::device) << "\n";
    return out.str();
}

nlohmann::json sourcesJson(const SourceList& sources) {
    using nlohmann::json;
    json displays = json::array();
    for (size_t i = 0; i < sources.displays.size(); ++i) {
        const DisplayInfo& d = sources.displays[i];
        displays.push_back({{"number", i + 1},
                            {"id", d.id},
                            {"name", d.name},
                            {"label", displayLabel(d, static_cast<int>(i) + 1)},
                            {"x", d.bounds.x},
                            {"y", d.bounds.y},
                            {"width", d.bounds.width},
                            {"height", d.bounds.height},
                            {"pointPixelScale", d.pointPixelScale},
                            {"pixelWidth", pixels(d.bounds.width, d.pointPixelScale)},
                            {"pixelHeight", pixels(d.bounds.height, d.pointPixelScale)},
                            {"primary", d.primary}});
    }
    json windows = json::array();
    for (const WindowInfo& w : sources.windows) {
        json entry = {{"id", w.windowID},
                      {"label", windowLabel(w)},
                      {"application", w.applicationName},
                      {"x", w.frame.x},
                      {"y", w.frame.y},
                      {"width", w.frame.width},
                      {"height", w.frame.height},
                      {"onScreen", w.onScreen}};
        if (w.title)
            entry["title"] = *w.title;
        if (w.pid)
            entry["pid"] = *w.pid;
        windows.push_back(std::move(entry));
    }
    json devices = json::array();
    for (size_t i = 0; i < sources.devices.size(); ++i) {
        const DeviceRecorder::Device& d = sources.devices[i];
        json entry = {{"number", i + 1}, {"label", d.name}, {"path", d.camera.path}};
        if (d.sound)
            entry["sound"] = d.sound->name;
        devices.push_back(std::move(entry));
    }
    return {{"displays", displays}, {"windows", windows}, {"devices", devices}};
}

int runSources(const std::vector<std::string>& args) {
    bool asJson = false;
    for (const std::string& arg : args) {
        if (arg == "--json")
            asJson = true;
        else if (arg.starts_with("--"))
            throw UsageError("unbekannte Option " + arg);
        else
            throw UsageError("zu viele Argumente: " + arg);
    }
    // Window names are sorted in the user's collation.
    std::setlocale(LC_ALL, "");

    auto fail = [](const Error& error) {
        std::cerr << "Quellensuche fehlgeschlagen: " << error.message << "\n";
        return exitFailure;
    };
    Result<LinuxPlatform> desktop = LinuxPlatform::open();
    if (!desktop)
        return fail(desktop.error());
    PlatformSourceSearch search(desktop.value(), static_cast<uint32_t>(getpid()));
    Result<SourceList> found = search.search();
    if (!found)
        return fail(found.error());
    const SourceList& sources = found.value();

    if (asJson)
        std::cout << sourcesJson(sources).dump(2) << "\n";
    else
        std::cout << sourcesText(sources);
    return exitSuccess;
}

} // namespace spulwerk::cli
