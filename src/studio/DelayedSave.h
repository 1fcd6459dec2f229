// The delayed saving of project.json: 0.8 s after the last of a burst of edits the settings
// are written, on a thread of its own ("spulwerk.save") so that the file system's pace never
// holds up the main thread; closing the window and starting an export write at once.
//
// Threads: every call on the main thread (the thread of the QCoreApplication). Writes go
// through ProjectSettings::save, whole through a temporary file.
#pragma once

#include "recording/ProjectSettings.h"

#include <QTimer>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace spulwerk {

class SerialQueue;

class DelayedSave {
public:
    // current: the settings to write, read on the main thread when the delay is over.
    DelayedSave(std::filesystem::path folder, std::function<ProjectSettings()> current,
                int delayMs);
    // Cancels a pending delay; a write under way finishes first.
    ~DelayedSave();
    DelayedSave(const DelayedSave&) = delete;
    DelayedSave& operator=(const DelayedSave&) = delete;

    // (Re)starts the delay.
    void schedule();
    // Stops a pending delay without writing; true when one was pending.
    bool cancel();
    // Writes at once, behind any delayed write still running, and cancels a pending delay;
    // returns once the file holds the current settings.
    void saveNow();
    // A delayed save is waiting or being written.
    bool pending() const { return timer_.isActive() || writesRunning_.load() > 0; }
    // project.json writes so far (delayed and immediate).
    int64_t written() const { return written_.load(); }

private:
    void writeInBackground();

    const std::filesystem::path folder_;
    const std::function<ProjectSettings()> current_;
    QTimer timer_;
    std::atomic<int> writesRunning_{0};
    std::atomic<int64_t> written_{0};
    // Last, so that a write still running finishes before the fields go.
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace spulwerk
