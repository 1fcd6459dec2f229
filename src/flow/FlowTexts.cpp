#include "flow/FlowTexts.h"

#include "base/NumberFormat.h"

#include <cmath>
#include <cstdio>

namespace spulwerk {

std::string recordResultText(const Recording::Stats& stats, const std::filesystem::path& folder) {
    std::string dropped = stats.framesDropped == 0
                              ? std::string("keine verworfenen Bilder")
                              : std::to_string(stats.framesDropped) + " verworfene Bilder";
    return "Fertig: " + fixedDecimal(stats.duration, 1) + " s, " +
           std::to_string(stats.framesWritten) + " Bilder (" + dropped + "), " +
           std::to_string(stats.pointerEvents) +
           " Zeigerereignisse\nOrdner: " + folder.filename().string();
}

std::string deviceResultText(const Recording::Stats& stats) {
    return "Fertig: " + fixedDecimal(stats.duration, 1) + " s, " +
           std::to_string(stats.framesWritten) + " Bilder";
}

std::string runningStatusText(const Recording::Stats& stats) {
    return "L\u00e4uft: " + fixedDecimal(stats.duration, 1) + " s \u00b7 " +
           std::to_string(stats.framesWritten) + " Bilder \u00b7 " +
           std::to_string(stats.framesDropped) + " verworfen \u00b7 " +
           std::to_string(stats.pointerEvents) + " Zeigerereignisse";
}

std::string deviceRunningStatusText(const Recording::Stats& stats, const std::string& name) {
    return "L\u00e4uft: " + fixedDecimal(stats.duration, 1) + " s \u00b7 " +
           std::to_string(stats.framesWritten) + " Bilder (" + name + ")";
}

std::string elapsedText(double seconds) {
    long long whole = seconds > 0 && std::isfinite(seconds) ? static_cast<long long>(seconds) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

std::string regionChosenText(double width, double height) {
    return "Ausschnitt: " + fixedDecimal(width, 0) + " \u00d7 " + fixedDecimal(height, 0) +
           " Punkte";
}

std::string cameraRefusedText(const std::optional<RefusedCamera>& refused) {
    if (!refused)
        return "Die Kamera l\u00e4sst sich nicht \u00f6ffnen: Spulwerk hat keine Rechte an "
               "ihrem Ger\u00e4t in /dev.";
    if (refused->busy)
        return "Die Kamera " + refused->path +
               " ist belegt: Ein anderes Programm nutzt sie gerade. Das Programm beenden, dann "
               "noch einmal versuchen.";
    if (refused->group.empty())
        return "Die Kamera " + refused->path +
               " l\u00e4sst sich nicht \u00f6ffnen: Spulwerk hat keine Rechte an diesem "
               "Ger\u00e4t.";
    return "Die Kamera " + refused->path +
           " l\u00e4sst sich nicht \u00f6ffnen: Nur Mitglieder der Gruppe \u201e" + refused->group +
           "\u201c d\u00fcrfen das. Mit \u201esudo usermod -aG " + refused->group +
           " $USER\u201c trittst du ihr bei, danach neu anmelden.";
}

} // namespace spulwerk
