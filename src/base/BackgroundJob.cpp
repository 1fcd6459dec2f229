#include "base/BackgroundJob.h"

#include "base/BackgroundQueue.h"

namespace spulwerk {

BackgroundJob::BackgroundJob(Deliver deliver) : toOwner_(deliver.whileAlive(lifetime_.weak())) {}

BackgroundJob::~BackgroundJob() {
    cancel();
}

void BackgroundJob::cancel() {
    std::lock_guard lock(mutex_);
    if (current_)
        current_->cancel.cancel();
}

std::shared_ptr<BackgroundJob::Run> BackgroundJob::begin() {
    std::lock_guard lock(mutex_);
    if (current_ && !current_->ended)
        return nullptr;
    current_ = std::make_shared<Run>();
    return current_;
}

bool BackgroundJob::start(Work work) {
    std::shared_ptr<Run> run = begin();
    if (!run)
        return false;
    runInBackground([run, work = std::move(work), toOwner = toOwner_] {
        std::function<void()> last = work(run->cancel, toOwner);
        // Ended before the completion goes out: the owner may start the next run from it.
        run->ended = true;
        if (last)
            toOwner(std::move(last));
    });
    return true;
}

bool BackgroundJob::runHere(const std::function<void(const CancelFlag& cancel)>& work) {
    std::shared_ptr<Run> run = begin();
    if (!run)
        return false;
    struct End {
        Run& run;
        ~End() { run.ended = true; }
    } end{*run};
    work(run->cancel);
    return true;
}

} // namespace spulwerk
