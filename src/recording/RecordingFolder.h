// Where recordings live and how their folders are named, and the rule that keeps paths read
// from a recording folder's JSON inside that folder.
#pragma once

#include "base/Result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace spulwerk {

// "yyyy-MM-dd_HH-mm-ss" in the machine's local time zone, e.g. "2025-03-14_09-26-53".
std::string recordingFolderName(std::chrono::system_clock::time_point startedAt);

// The user's videos folder (normally ~/Videos) + "Spulwerk". Not created.
std::filesystem::path recordingsRoot();

// recordingsRoot(), created with its parents when missing. Throws RecorderError with a German
// message when it cannot be created.
std::filesystem::path ensureRecordingsRoot();

// A folder counts as a recording as soon as it holds a regular file source.mov.
bool isRecordingFolder(const std::filesystem::path& folder);

// A file named by a recording folder's JSON (a cursor image's `file`, `webcamFile`). The
// folder may come from someone else, so the name is trusted only when it stays inside:
// nullopt for an empty or absolute name, one with "..", one whose real path (symbolic links
// followed) lies outside the folder's real path, and for anything that is not an existing
// regular file. Otherwise the file's real path.
std::optional<std::filesystem::path> resolveInsideFolder(const std::filesystem::path& folder,
                                                         std::string_view relative);

// A file of a recording folder under the one rule every file there follows (source.mov,
// webcam.mov, capture.json, pointer.json, project.json, the cursor images): resolveInsideFolder's.
// folder / name when the file passes, else the German reason: "Der Aufnahmeordner „…“ existiert
// nicht.", "„…“ ist kein Ordner.", "<name> fehlt im Aufnahmeordner", "<name> liegt außerhalb des
// Aufnahmeordners (symbolische Verknüpfung)" or "<name> kann nicht gelesen werden (<reason>)".
Result<std::filesystem::path> folderFile(const std::filesystem::path& folder,
                                         std::string_view name);

} // namespace spulwerk
