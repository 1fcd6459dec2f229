// The countdown's one-second clock.
#include "app/overlays/CountdownTicker.h"

namespace spulwerk {

CountdownTicker::CountdownTicker(std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent) {
    timer_.setInterval(interval);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &CountdownTicker::tick);
}

void CountdownTicker::start(int from) {
    number_ = from;
    timer_.start();
}

void CountdownTicker::cancel() {
    timer_.stop();
}

void CountdownTicker::tick() {
    --number_;
    if (number_ < 1) {
        timer_.stop();
        emit finished();
        return;
    }
    emit numberChanged(number_);
}

} // namespace spulwerk
