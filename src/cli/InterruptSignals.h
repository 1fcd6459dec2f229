// SIGINT and SIGTERM for the commands that run a job (export, check): instead of ending the
// process half-way, they ask the job to cancel, which removes its temporary file and answers
// with its own "… abgebrochen.".
#pragma once

#include <QTimer>

#include <functional>

namespace spulwerk::cli {

// While the object exists the two signals only set a flag, which the event loop looks at every
// 50 ms; the handlers in place before come back when it goes. On the event loop's thread.
class InterruptSignals {
public:
    // onInterrupt runs once, on the event loop, after the first of the signals arrived.
    explicit InterruptSignals(std::function<void()> onInterrupt);
    ~InterruptSignals();
    InterruptSignals(const InterruptSignals&) = delete;
    InterruptSignals& operator=(const InterruptSignals&) = delete;

    bool interrupted() const { return interrupted_; }

    // The exit status of a command that was interrupted: 128 + SIGINT, as shells report it.
    static constexpr int exitInterrupted = 130;

private:
    std::function<void()> onInterrupt_;
    QTimer poll_;
    bool interrupted_ = false;
};

} // namespace spulwerk::cli
