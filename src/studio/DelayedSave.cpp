#include "studio/DelayedSave.h"

#include "base/SerialQueue.h"

#include <utility>

namespace spulwerk {

DelayedSave::DelayedSave(std::filesystem::path folder, std::function<ProjectSettings()> current,
                         int delayMs)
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

void DelayedSave::saveNow() {
    timer_.stop();
    // Behind the delayed writes already queued, so that an older state never lands last.
    const ProjectSettings settings = current_();
    queue_->sync([this, &settings] {
        settings.save(folder_);
        ++written_;
    });
}

void DelayedSave::writeInBackground() {
    ++writesRunning_;
    queue_->async([this, settings = current_()] {
        settings.save(folder_);
        ++written_;
        --writesRunning_;
    });
}

} // namespace spulwerk
