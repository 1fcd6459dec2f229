#include "studio/DelayedSave.h"

#include "base/SerialQueue.h"
#include "recording/JsonFields.h"

#include <utility>

namespace spulwerk {

namespace fs = std::filesystem;

DelayedSave::DelayedSave(fs::path folder, std::function<ProjectSettings()> current, int delayMs)
    : folder_(std::move(folder)), current_(std::move(current)),
      queue_(std::make_unique<SerialQueue>("spulwerk.save")) {
    timer_.setSingleShot(true);
    timer_.setInterval(delayMs);
    // The timer dies with this object, so its shot never finds it gone.
    timer_.callOnTimeout([this] { writeInBackground(); });
}

DelayedSave::~DelayedSave() = default;

void DelayedSave::schedule() {
    timer_.start();
}

bool DelayedSave::cancel() {
    const bool wasPending = timer_.isActive();
    timer_.stop();
    return wasPending;
}

Result<void> DelayedSave::saveNow() {
    timer_.stop();
    // Behind the delayed writes already queued, so that an older state never lands last.
    const ProjectSettings settings = current_();
    Result<void> result;
    queue_->sync([this, &settings, &result] {
        result = settings.write(folder_);
        ++written_;
    });
    report(result);
    return result;
}

void DelayedSave::writeInBackground() {
    ++writesRunning_;
    queue_->async([this, settings = current_()] {
        Result<void> result = settings.write(folder_);
        ++written_;
        --writesRunning_;
        // The timer lives on the main thread and goes with this object: a report whose
        // object is gone is dropped by Qt.
        QMetaObject::invokeMethod(
            &timer_, [this, result] { report(result); }, Qt::QueuedConnection);
    });
}

void DelayedSave::report(const Result<void>& result) {
    if (onWritten)
        onWritten(result);
}

std::optional<fs::path> DelayedSave::setAsideUnreadable(const fs::path& folder) {
    const fs::path file = ProjectSettings::fileURL(folder);
    std::error_code error;
    // Only a file of the folder's own: a link that leads elsewhere is never read either.
    if (!fs::is_regular_file(fs::symlink_status(file, error)))
        return std::nullopt;
    std::optional<std::string> text = jsonfields::readWholeFile(file, error);
    if (text && ProjectSettings::decode(*text))
        return std::nullopt;
    for (int n = 1; n < 1000; ++n) {
        const fs::path aside =
            folder / (n == 1 ? std::string("project-unlesbar.json")
                             : "project-unlesbar-" + std::to_string(n) + ".json");
        if (fs::exists(fs::symlink_status(aside, error)))
            continue;
        fs::rename(file, aside, error);
        return error ? std::nullopt : std::optional<fs::path>(aside);
    }
    return std::nullopt;
}

} // namespace spulwerk
