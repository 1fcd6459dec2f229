// The delayed saving of project.json: 0.8 s after the last of a burst of edits the settings
// are written, on a thread of its own ("spulwerk.save") so that the file system's pace never
// holds up the main thread; closing the window and starting an export write at once. Every
// write's outcome is reported, so that edits that could not be saved never pass as saved.
//
// Threads: every call and every report on the main thread (the thread of the
// QCoreApplication). Writes go through ProjectSettings::write, whole through a temporary file.
#pragma once

#include "base/Result.h"
#include "recording/ProjectSettings.h"

#include <QTimer>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace spulwerk {

class SerialQueue;

class DelayedSave {
public:
    // current: the settings to write, read on the main thread when the delay is over.
    DelayedSave(std::filesystem::path folder, std::function<ProjectSettings()> current,
                int delayMs);
    // Cancels a pending delay; a write under way finishes first (its report is dropped).
    ~DelayedSave();
    DelayedSave(const DelayedSave&) = delete;
    DelayedSave& operator=(const DelayedSave&) = delete;

    // After every write, delayed or immediate: nothing, or the error it failed with.
    std::function<void(const Result<void>& written)> onWritten;

    // (Re)starts the delay.
    void schedule();
    // Stops a pending delay without writing; true when one was pending.
    bool cancel();
    // Writes at once, behind any delayed write still running, and cancels a pending delay;
    // returns once the file holds the current settings, or with the error.
    Result<void> saveNow();
    // A delayed save is waiting or being written.
    bool pending() const { return timer_.isActive() || writesRunning_.load() > 0; }
    // project.json writes so far (delayed and immediate, also failed ones).
    int64_t written() const { return written_.load(); }

    // A project.json that exists but cannot be read as settings (the editor then starts from
    // the defaults, which its first save would write over it) is renamed beside it, to
    // "project-unlesbar.json" or the first free "project-unlesbar-N.json". Returns the new
    // name, or nothing when there was nothing to set aside (or renaming failed).
    static std::optional<std::filesystem::path>
    setAsideUnreadable(const std::filesystem::path& folder);

private:
    void writeInBackground();
    void report(const Result<void>& result);

    const std::filesystem::path folder_;
    const std::function<ProjectSettings()> current_;
    QTimer timer_;
    std::atomic<int> writesRunning_{0};
    std::atomic<int64_t> written_{0};
    // Last, so that a write still running finishes before the fields go.
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace spulwerk
