// BackgroundJob: the owner's side of a long job (the export, the check video) that runs on
// the background pool, one run at a time: starting a run, cancelling it, and delivering its
// reports to the owner while the owner exists.
#pragma once

#include "base/CancelFlag.h"
#include "base/Deliver.h"
#include "base/Result.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace spulwerk {

// Threads: start() and the destructor on the owner's thread; cancel() from any thread. A run
// uses nothing of this object, so the owner may drop the job at any time: the destructor
// cancels the run under way and returns at once, and nothing more of it is delivered.
class BackgroundJob {
public:
    // A run: does the work, sending reports through toOwner, and returns the last delivery
    // (the completion), which goes out after the run counts as ended.
    using Work =
        std::function<std::function<void()>(const CancelFlag& cancel, const Deliver& toOwner)>;

    explicit BackgroundJob(Deliver deliver);
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // False when a run is still under way (nothing is started then).
    bool start(Work work);
    // A run of work that reports its progress (0 … 1) and ends with a result: progress and
    // completion receive them on the owner's side; the completion gets an exception that
    // escapes the work as an error, and busyMessage, on the owner's side too, when a run is
    // still under way.
    template <typename T>
    void startReporting(std::function<Result<T>(const CancelFlag& cancel,
                                                const std::function<void(double)>& progress)>
                            work,
                        std::function<void(double)> progress,
                        std::function<void(Result<T>)> completion, std::string busyMessage);
    // The same run on the calling thread; false when a run is under way.
    bool runHere(const std::function<void(const CancelFlag& cancel)>& work);
    // Asks the run under way to stop; a run that is over is not affected.
    void cancel();

    // The owner's Deliver, dropping work once this object is gone.
    const Deliver& toOwner() const { return toOwner_; }

private:
    struct Run {
        CancelFlag cancel;
        std::atomic<bool> ended = false;
    };
    std::shared_ptr<Run> begin();

    DeliveryLifetime lifetime_;
    const Deliver toOwner_;
    std::mutex mutex_;
    std::shared_ptr<Run> current_; // guarded by mutex_; the last run, ended or not
};

template <typename T>
void BackgroundJob::startReporting(
    std::function<Result<T>(const CancelFlag& cancel, const std::function<void(double)>& progress)>
        work,
    std::function<void(double)> progress, std::function<void(Result<T>)> completion,
    std::string busyMessage) {
    auto run = [work = std::move(work), progress, completion](const CancelFlag& cancel,
                                                              const Deliver& toOwner) {
        auto report = [&toOwner, &progress](double fraction) {
            if (progress)
                toOwner([progress, fraction] { progress(fraction); });
        };
        std::optional<Result<T>> result;
        try {
            result.emplace(work(cancel, report));
        } catch (const std::exception& error) {
            result.emplace(Error{error.what()});
        }
        return std::function<void()>([completion, result = std::move(*result)]() mutable {
            if (completion)
                completion(std::move(result));
        });
    };
    if (!start(std::move(run)))
        toOwner_([completion = std::move(completion), busyMessage = std::move(busyMessage)] {
            if (completion)
                completion(Error{busyMessage});
        });
}

} // namespace spulwerk
