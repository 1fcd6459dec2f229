// The feeding loop every pull input shares, and the end of the movie.
#include "media/PullPipeline.h"

#include <new>
#include <semaphore>

namespace spulwerk {

PullPipeline::PullPipeline(std::unique_ptr<MovieWriter> writer, CancelFlag cancel,
                           std::string cancelledMessage)
    : cancel_(std::move(cancel)), cancelledMessage_(std::move(cancelledMessage)),
      writer_(std::move(writer)) {}

PullPipeline::~PullPipeline() {
    writer_.reset();
}

void PullPipeline::fail(Error error) {
    std::lock_guard lock(mutex_);
    if (!error_)
        error_ = std::move(error);
}

void PullPipeline::replaceError(Error error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

Error PullPipeline::writerError(const std::string& fallback) const {
    if (std::optional<Error> error = writer_->error(); error && !error->message.empty())
        return *error;
    return Error{fallback};
}

void PullPipeline::feed(MovieWriterInput* input, const std::string& queueLabel,
                        std::function<Step()> step, std::string writerFailedMessage) {
    {
        std::lock_guard lock(mutex_);
        ++openInputs_;
    }
    // The block's own state; it runs on one queue only.
    auto ended = std::make_shared<bool>(false);
    input->requestMediaDataWhenReady(
        queueLabel, [this, input, ended, step = std::move(step), writerFailedMessage] {
            if (*ended)
                return;
            auto end = [&] {
                *ended = true;
                input->markAsFinished();
                std::lock_guard lock(mutex_);
                if (--openInputs_ == 0)
                    inputsEnded_.notify_all();
            };
            auto stopped = [&] {
                std::lock_guard lock(mutex_);
                return error_.has_value() || cancel_.cancelled();
            };
            try {
                while (input->isReadyForMoreMediaData()) {
                    if (stopped()) {
                        end();
                        return;
                    }
                    const Step done = step();
                    if (done == Step::finished) {
                        end();
                        return;
                    }
                    if (done == Step::wait)
                        break;
                }
                if (writer_->status() == WriterStatus::failed) {
                    fail(writerError(writerFailedMessage));
                    end();
                } else if (stopped()) {
                    end();
                }
            } catch (const std::bad_alloc&) {
                fail(Error{"Kein Speicher für die Ausgabebilder."});
                end();
            } catch (const std::exception& error) {
                fail(Error{error.what()});
                end();
            }
        });
}

void PullPipeline::waitForInputs() {
    std::unique_lock lock(mutex_);
    inputsEnded_.wait(lock, [&] { return openInputs_ == 0; });
}

std::optional<Error> PullPipeline::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

Result<void> PullPipeline::finish(const std::string& writerFailedMessage) {
    waitForInputs();
    std::optional<Error> error = this->error();
    if (!error && cancel_.cancelled())
        error = Error{cancelledMessage_};
    if (error) {
        writer_->cancelWriting();
        return *error;
    }
    std::binary_semaphore written{0};
    writer_->finishWriting([&written] { written.release(); });
    written.acquire();
    if (writer_->status() != WriterStatus::completed)
        return writerError(writerFailedMessage);
    // A cancel that came during the final write still counts: the caller keeps the earlier
    // output and drops the finished file.
    if (cancel_.cancelled())
        return Error{cancelledMessage_};
    return {};
}

} // namespace spulwerk
