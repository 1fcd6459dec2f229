#include "flow/SourceList.h"

#include "platform/ShareableWindows.h"

namespace spulwerk {

namespace {

int pixels(double points, double scale) {
    return static_cast<int>(points * scale);
}

} // namespace

std::string displayLabel(const DisplayInfo& display, int number) {
    return "Bildschirm " + std::to_string(number) + " \u2013 " +
           std::to_string(pixels(display.bounds.width, display.pointPixelScale)) + "\u00d7" +
           std::to_string(pixels(display.bounds.height, display.pointPixelScale)) + " px";
}

bool SourceList::dialogOffers(SourceType type) const {
    if (!chosenInDialog || !screenCastProblem.empty())
        return false;
    switch (type) {
    case SourceType::display:
    case SourceType::region:
        return screenCast.offers(ScreenCastSourceType::monitor);
    case SourceType::window:
        return screenCast.offers(ScreenCastSourceType::window);
    case SourceType::device:
        break;
    }
    return false;
}

namespace {

// The one entry of a type the system's dialog chooses for.
std::string dialogLabel(SourceType type) {
    switch (type) {
    case SourceType::display:
        return "Bildschirm – Auswahl im Dialog des Systems";
    case SourceType::window:
        return "Fenster – Auswahl im Dialog des Systems";
    case SourceType::region:
        return "Bildschirm – Auswahl im Dialog des Systems, dann Ausschnitt";
    case SourceType::device:
        break;
    }
    return {};
}

std::string dialogStatusText(const SourceList& sources, SourceType type) {
    if (!sources.screenCastProblem.empty())
        return "Unter Wayland lässt sich der Bildschirm hier nicht aufnehmen: " +
               sources.screenCastProblem;
    if (!sources.dialogOffers(type))
        return type == SourceType::window
                   ? "Dieser Desktop bietet keine Fensteraufnahme an – nimm den Bildschirm "
                     "oder einen Ausschnitt auf."
                   : "Dieser Desktop bietet keine Bildschirmaufnahme an.";
    std::string text;
    switch (type) {
    case SourceType::display:
        text = "Bereit. Den Bildschirm wählst du nach „Aufnahme starten“ im Dialog "
               "des Systems.";
        break;
    case SourceType::window:
        text = "Bereit. Das Fenster wählst du nach „Aufnahme starten“ im Dialog des "
               "Systems.";
        break;
    case SourceType::region:
        text = "Bereit. Nach „Aufnahme starten“ wählst du den Bildschirm im Dialog "
               "des Systems und ziehst dann den Ausschnitt mit der Maus auf.";
        break;
    case SourceType::device:
        break;
    }
    if (!sources.clicksRecorded)
        text += " Klicks liest Spulwerk auf diesem Desktop nicht mit – Zooms setzt du im "
                "Editor von Hand.";
    return text;
}

} // namespace

std::vector<std::string> sourceLabels(const SourceList& sources, SourceType type) {
    std::vector<std::string> labels;
    if (sources.chosenInDialog && type != SourceType::device) {
        if (sources.dialogOffers(type))
            labels.push_back(dialogLabel(type));
        return labels;
    }
    switch (type) {
    case SourceType::display:
    case SourceType::region:
        for (size_t i = 0; i < sources.displays.size(); ++i)
            labels.push_back(displayLabel(sources.displays[i], static_cast<int>(i) + 1));
        break;
    case SourceType::window:
        for (const WindowInfo& window : sources.windows)
            labels.push_back(windowLabel(window));
        break;
    case SourceType::device:
        for (const DeviceRecorder::Device& device : sources.devices)
            labels.push_back(device.name);
        break;
    }
    return labels;
}

std::string sourceStatusText(const SourceList& sources, SourceType type) {
    if (sources.chosenInDialog && type != SourceType::device)
        return dialogStatusText(sources, type);
    switch (type) {
    case SourceType::display:
        if (sources.displays.empty())
            return "Kein Bildschirm gefunden.";
        return "Bereit. " + std::to_string(sources.displays.size()) + " Bildschirm(e) gefunden.";
    case SourceType::region:
        if (sources.displays.empty())
            return "Kein Bildschirm gefunden.";
        return "Bereit. Nach dem Start ziehst du den Ausschnitt mit der Maus auf.";
    case SourceType::window:
        if (sources.windows.empty())
            return "Kein aufnehmbares Fenster gefunden \u2013 Liste mit \u21bb aktualisieren.";
        return "Bereit. " + std::to_string(sources.windows.size()) +
               " Fenster gefunden (\u21bb aktualisiert die Liste).";
    case SourceType::device:
        if (sources.devices.empty())
            return "Kein Ger\u00e4t gefunden. Ein Aufnahmeger\u00e4t (Capture-Karte, Kamera oder "
                   "ein Telefon mit USB-Video) per USB anschlie\u00dfen, dann \u21bb "
                   "dr\u00fccken.";
        return "Bereit. Hinweis: Vom Ger\u00e4t gibt es keine Klick-Daten \u2013 Zooms setzt du "
               "im Editor von Hand.";
    }
    return {};
}

std::optional<DisplayInfo> displayOfWindow(const SourceList& sources, const WindowInfo& window) {
    double x = window.frame.x + window.frame.width / 2;
    double y = window.frame.y + window.frame.height / 2;
    for (const DisplayInfo& display : sources.displays) {
        const Rect& b = display.bounds;
        if (x >= b.x && x < b.maxX() && y >= b.y && y < b.maxY())
            return display;
    }
    return std::nullopt;
}

Result<SourceList> PlatformSourceSearch::search() {
    if (platform_.backend() == CaptureBackend::wayland) {
        SourceList sources;
        sources.chosenInDialog = true;
        if (Result<ScreenCastAvailability> offered = platform_.screenCast()->availability())
            sources.screenCast = offered.value();
        else
            sources.screenCastProblem = offered.error().message;
        // Clicks need the positions of the cursor metadata, and input devices the user reads.
        sources.clicksRecorded = sources.screenCast.offers(ScreenCastCursor::metadata) &&
                                 LinuxPlatform::screenCastClicksReadable();
        sources.devices =
            DeviceRecorder::availableDevices(*platform_.cameras(), platform_.sounds().get());
        return sources;
    }
    Result<std::vector<DisplayInfo>> displays = platform_.displays()->list();
    if (!displays)
        return displays.error();
    Result<std::vector<WindowInfo>> windows = platform_.windows()->list();
    if (!windows)
        return windows.error();
    SourceList sources;
    sources.displays = displays.value();
    sources.windows = shareableWindows(windows.value(), ownPid_);
    sources.devices =
        DeviceRecorder::availableDevices(*platform_.cameras(), platform_.sounds().get());
    return sources;
}

} // namespace spulwerk
