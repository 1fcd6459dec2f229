// The texts a recording shows while it runs and when it is finished, shared by the main
// window and spulwerk-cli. Numbers carry a decimal point under any locale.
#pragma once

#include "flow/Recording.h"
#include "platform/CameraDevices.h"

#include <filesystem>
#include <optional>
#include <string>

namespace spulwerk {

// "Fertig: 12.4 s, 744 Bilder (keine verworfenen Bilder), 318 Zeigerereignisse\nOrdner: NAME"
std::string recordResultText(const Recording::Stats& stats, const std::filesystem::path& folder);
// "Fertig: 12.4 s, 744 Bilder"
std::string deviceResultText(const Recording::Stats& stats);
// "Läuft: 3.5 s · 210 Bilder · 0 verworfen · 12 Zeigerereignisse"
std::string runningStatusText(const Recording::Stats& stats);
// "Läuft: 3.5 s · 210 Bilder (NAME)"
std::string deviceRunningStatusText(const Recording::Stats& stats, const std::string& name);
// The panel's and the tray's clock: whole seconds as "m:ss", minutes not wrapped ("61:40").
std::string elapsedText(double seconds);
// "Ausschnitt: 400 × 300 Punkte"
std::string regionChosenText(double width, double height);
// What keeps the camera closed and what the user can do about it: "Die Kamera /dev/video0
// lässt sich nicht öffnen: nur Mitglieder der Gruppe „video“ dürfen das. …"
std::string cameraRefusedText(const std::optional<RefusedCamera>& refused);

} // namespace spulwerk
