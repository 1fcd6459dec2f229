#include "cli/SourcesCommand.h"

#include "cli/CommandLine.h"
#include "platform/LinuxPlatform.h"
#include "platform/ShareableWindows.h"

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

std::string countLine(const char* prefix, size_t count, const char* suffix) {
    return std::string(prefix) + std::to_string(count) + suffix;
}

} // namespace

std::string displayLabel(const DisplayInfo& display, int number) {
    return "Bildschirm " + std::to_string(number) + " \u2013 " +
           std::to_string(pixels(display.bounds.width, display.pointPixelScale)) + "\u00d7" +
           std::to_string(pixels(display.bounds.height, display.pointPixelScale)) + " px";
}

std::string sourcesText(const SourceList& sources) {
    std::ostringstream out;
    out << "Bildschirme:\n";
    for (size_t i = 0; i < sources.displays.size(); ++i)
        out << "  " << i + 1 << "  " << displayLabel(sources.displays[i], static_cast<int>(i) + 1)
            << "\n";
    out << (sources.displays.empty()
                ? std::string("Kein Bildschirm gefunden.")
                : countLine("Bereit. ", sources.displays.size(), " Bildschirm(e) gefunden."))
        << "\n\nFenster:\n";
    for (const WindowInfo& window : sources.windows)
        out << "  " << window.windowID << "  " << windowLabel(window) << "\n";
    out << (sources.windows.empty()
                ? std::string(
                      "Kein aufnehmbares Fenster gefunden - Liste mit \u21bb aktualisieren.")
                : countLine("Bereit. ", sources.windows.size(),
                            " Fenster gefunden (\u21bb aktualisiert die Liste)."))
        << "\n\nGeräte:\n";
    for (size_t i = 0; i < sources.devices.size(); ++i)
        out << "  " << i + 1 << "  " << sources.devices[i].name << "\n";
    out << (sources.devices.empty()
                ? "Kein Geraet gefunden. iPhone per Kabel anschliessen, entsperren, diesem Mac "
                  "vertrauen - dann \u21bb druecken."
                : "Bereit. Hinweis: Vom iPhone gibt es keine Klick-Daten - Zooms setzt du im "
                  "Editor von Hand.")
        << "\n";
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
    Result<std::vector<DisplayInfo>> displayList = desktop.value().displays()->list();
    if (!displayList)
        return fail(displayList.error());
    Result<std::vector<WindowInfo>> windowList = desktop.value().windows()->list();
    if (!windowList)
        return fail(windowList.error());

    SourceList sources;
    sources.displays = displayList.value();
    sources.windows = shareableWindows(windowList.value(), static_cast<uint32_t>(getpid()));
    sources.devices = DeviceRecorder::availableDevices(*desktop.value().cameras(),
                                                       desktop.value().sounds().get());

    if (asJson)
        std::cout << sourcesJson(sources).dump(2) << "\n";
    else
        std::cout << sourcesText(sources);
    return exitSuccess;
}

} // namespace spulwerk::cli
