#include "recording/RecordingFolder.h"

#include "base/RecorderError.h"
#include "base/SystemErrorText.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace spulwerk {

namespace fs = std::filesystem;

std::string recordingFolderName(std::chrono::system_clock::time_point startedAt) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(startedAt);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}

fs::path recordingsRoot() {
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (videos.isEmpty()) // no usable home directory: the conventional place
        videos = QDir::homePath() + "/Videos";
    // QFile::encodeName gives the bytes the file system uses for the name.
    return fs::path(QFile::encodeName(videos).toStdString()) / "Spulwerk";
}

fs::path ensureRecordingsRoot() {
    const fs::path root = recordingsRoot();
    std::error_code error;
    fs::create_directories(root, error);
    if (error)
        throw RecorderError("Der Ordner für Aufnahmen „" + root.string() +
                            "“ kann nicht angelegt werden (" + systemErrorText(error.value()) +
                            ").");
    return root;
}

bool isRecordingFolder(const fs::path& folder) {
    std::error_code ignored;
    return fs::is_regular_file(folder / "source.mov", ignored);
}

std::optional<fs::path> resolveInsideFolder(const fs::path& folder, std::string_view relative) {
    // A NUL would cut the name short when it reaches the system.
    if (relative.empty() || relative.find('\0') != std::string_view::npos)
        return std::nullopt;
    const fs::path name(relative);
    if (name.has_root_path())
        return std::nullopt;
    for (const fs::path& part : name)
        if (part == "..")
            return std::nullopt;

    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    if (error)
        return std::nullopt;
    // canonical fails for a missing file and for a dangling link: both count as missing.
    const fs::path real = fs::canonical(root / name, error);
    if (error)
        return std::nullopt;
    // Component-wise, so that "/rec/a" does not count as inside "/rec/ab".
    auto [rootEnd, realAt] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (rootEnd != root.end() || realAt == real.end())
        return std::nullopt;
    // Only regular files: a FIFO or device would block or feed a reader endlessly.
    if (!fs::is_regular_file(real, error))
        return std::nullopt;
    return real;
}

Result<fs::path> folderFile(const fs::path& folder, std::string_view name) {
    std::error_code error;
    const fs::file_status folderStatus = fs::status(folder, error);
    if (!fs::exists(folderStatus))
        return Error{"Der Aufnahmeordner „" + folder.string() + "“ existiert nicht."};
    if (!fs::is_directory(folderStatus))
        return Error{"„" + folder.string() + "“ ist kein Ordner."};
    if (resolveInsideFolder(folder, name))
        return folder / name;
    const std::string text(name);
    const fs::file_status linkStatus = fs::symlink_status(folder / name, error);
    if (!fs::exists(linkStatus))
        return Error{text + " fehlt im Aufnahmeordner"};
    const fs::file_status target = fs::status(folder / name, error);
    if (fs::is_symlink(linkStatus) && fs::exists(target) && fs::is_regular_file(target))
        return Error{text + " liegt außerhalb des Aufnahmeordners (symbolische Verknüpfung)"};
    if (!fs::exists(target))
        return Error{text + " fehlt im Aufnahmeordner"};
    if (fs::is_directory(target))
        return Error{text + " kann nicht gelesen werden (" + systemErrorText(EISDIR) + ")"};
    return Error{text + " kann nicht gelesen werden (keine gewöhnliche Datei)"};
}

} // namespace spulwerk
