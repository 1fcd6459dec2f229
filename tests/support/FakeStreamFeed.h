// What the fake devices share: the test's end of the stream running on a fake source, so that
// the test can deliver to it and end it, and how often streams started and stopped; and the
// capture's end, which starts and stops that stream.
#pragma once

#include "base/Result.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace spulwerk::test {

// Deliveries and failures run on the calling thread (a test may use a thread of its own to
// stand in for the capture thread); the stream's contract holds otherwise: nothing after an
// error, nothing after stop.
template <typename DataHandler, typename ErrorHandler> class FakeStreamFeed {
public:
    // The next start fails with this error.
    void failNextStart(Error error) {
        std::lock_guard lock(mutex_);
        startError_ = std::move(error);
    }
    // Ends the running stream by itself (device or server gone, source removed); false when
    // no stream runs.
    bool fail(Error error) {
        std::lock_guard lock(mutex_);
        if (!onError_)
            return false;
        ErrorHandler onError = std::move(onError_);
        onData_ = nullptr;
        onError_ = nullptr;
        onError(error);
        return true;
    }

    bool isRunning() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(onData_);
    }
    int startCount() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    int stopCount() const {
        std::lock_guard lock(mutex_);
        return stops_;
    }
    // The thread name the last start was given.
    std::string lastThreadName() const {
        std::lock_guard lock(mutex_);
        return threadName_;
    }

    // The fake stream's side: a start, counted, that fails when failNextStart() asked for it,
    // and a stop.
    Result<void> attach(const std::string& threadName, DataHandler onData, ErrorHandler onError) {
        std::lock_guard lock(mutex_);
        ++starts_;
        threadName_ = threadName;
        if (startError_) {
            Error e = std::move(*startError_);
            startError_.reset();
            return e;
        }
        onData_ = std::move(onData);
        onError_ = std::move(onError);
        return {};
    }
    void detach() {
        std::lock_guard lock(mutex_);
        ++stops_;
        onData_ = nullptr;
        onError_ = nullptr;
    }

protected:
    // Calls `deliver` with the running stream's handler; false when no stream runs or
    // `deliver` returns false.
    template <typename Deliver> bool deliverToStream(Deliver&& deliver) {
        std::lock_guard lock(mutex_);
        return onData_ && deliver(onData_);
    }

    // Guards the fields below and those a derived feed marks so; held while a handler runs.
    mutable std::mutex mutex_;

private:
    std::optional<Error> startError_;
    DataHandler onData_;
    ErrorHandler onError_;
    int starts_ = 0;
    int stops_ = 0;
    std::string threadName_;
};

// The capture's side of a feed: it starts once (a second start gets the real stream's answer)
// and ends the stream on the first stop after a successful start.
template <typename Feed> class FakeStream {
public:
    explicit FakeStream(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}

    template <typename... AttachArguments>
    Result<void> start(Error alreadyStarted, AttachArguments&&... arguments) {
        if (started_)
            return alreadyStarted;
        started_ = true;
        Result<void> r = feed_->attach(std::forward<AttachArguments>(arguments)...);
        running_ = r.ok();
        return r;
    }
    void stop() {
        if (!running_)
            return;
        running_ = false;
        feed_->detach();
    }
    const Feed& feed() const { return *feed_; }

private:
    std::shared_ptr<Feed> feed_;
    bool started_ = false;
    bool running_ = false;
};

} // namespace spulwerk::test
