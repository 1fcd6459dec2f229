// PullPipeline: runs a movie writer's pull inputs to their end and finishes the movie, for the
// renderers that feed a writer from files (the studio export, the check video). Each input
// is fed by a step function on the input's own queue; the first error of any feeder, or a
// cancel, ends every input and abandons the movie.
//
// Threads: construct, feed(), finish() and the destructor on one controlling thread;
// cancel() and fail() from any thread; each step function runs on its input's queue only.
// Ownership: the pipeline owns the writer and releases it first when it goes (joining the
// inputs' queues), so what the step functions use must outlive the pipeline: declare it
// before the pipeline.
#pragma once

#include "base/CancelFlag.h"
#include "base/Result.h"
#include "media/MovieWriter.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace spulwerk {

class PullPipeline {
public:
    // What a step did: appended (or skipped) one piece and wants the next while the input is
    // ready; waits until the input calls again (no pool buffer free); or reached the input's
    // end (after fail() when it ends in an error).
    enum class Step { more, wait, finished };

    // cancelledMessage is the error finish() returns after a cancel.
    PullPipeline(std::unique_ptr<MovieWriter> writer, CancelFlag cancel,
                 std::string cancelledMessage);
    ~PullPipeline();
    PullPipeline(const PullPipeline&) = delete;
    PullPipeline& operator=(const PullPipeline&) = delete;

    MovieWriter& writer() { return *writer_; }

    // Feeds `input` from `step` on the queue `queueLabel` until the step says finished, the
    // pipeline fails or is cancelled. A writer failure seen on the way is recorded with the
    // writer's message or `writerFailedMessage`; an exception thrown by the step is recorded
    // with its text ("Kein Speicher für die Ausgabebilder." when memory ran out).
    void feed(MovieWriterInput* input, const std::string& queueLabel, std::function<Step()> step,
              std::string writerFailedMessage);

    // The first error wins; later ones are consequences of it.
    void fail(Error error);
    // For the one error that outranks whatever came before it.
    void replaceError(Error error);
    // The writer's own error when it has one with a message, else `fallback`.
    Error writerError(const std::string& fallback) const;
    bool cancelled() const { return cancel_.cancelled(); }

    // Waits until every fed input has ended, so that the controlling thread may look at what
    // the feeders did (and fail() still) before finish().
    void waitForInputs();
    std::optional<Error> error() const;

    // Waits until every fed input has ended. Then an error or a cancel abandons the movie
    // (cancelWriting: the file is removed) and is returned; otherwise the movie is finished,
    // and a writer that does not complete gives its error or `writerFailedMessage`; a cancel
    // during that last write is returned as the cancel.
    Result<void> finish(const std::string& writerFailedMessage);

private:
    const CancelFlag cancel_;
    const std::string cancelledMessage_;
    mutable std::mutex mutex_;
    std::condition_variable inputsEnded_;
    // Protected by mutex_:
    std::optional<Error> error_;
    int openInputs_ = 0;
    // Last, so that it goes first: its queues run the steps, which use the fields above.
    std::unique_ptr<MovieWriter> writer_;
};

} // namespace spulwerk
