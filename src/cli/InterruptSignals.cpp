#include "cli/InterruptSignals.h"

#include <signal.h>

#include <atomic>

namespace spulwerk::cli {

namespace {

std::atomic<int> receivedSignal{0};
struct sigaction previousInt {};
struct sigaction previousTerm {};

extern "C" void rememberInterrupt(int number) {
    receivedSignal.store(number);
}

} // namespace

InterruptSignals::InterruptSignals(std::function<void()> onInterrupt)
    : onInterrupt_(std::move(onInterrupt)) {
    receivedSignal.store(0);
    struct sigaction action {};
    action.sa_handler = rememberInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
    poll_.setInterval(50);
    QObject::connect(&poll_, &QTimer::timeout, [this] {
        if (interrupted_ || receivedSignal.load() == 0)
            return;
        interrupted_ = true;
        poll_.stop();
        onInterrupt_();
    });
    poll_.start();
}

InterruptSignals::~InterruptSignals() {
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
}

} // namespace spulwerk::cli
