// The countdown's clock without its window: shows the start number at once, one less each
// interval, and finishes once when the number would fall below 1.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace spulwerk {

class CountdownTicker : public QObject {
    Q_OBJECT
public:
    explicit CountdownTicker(std::chrono::milliseconds interval = std::chrono::seconds(1),
                             QObject* parent = nullptr);

    // Starts over at `from`; a countdown that is running is dropped without finishing.
    void start(int from);
    // Stops without finishing.
    void cancel();
    bool isRunning() const { return timer_.isActive(); }
    int number() const { return number_; }

signals:
    // The number to show, from the second one on (the first is number() after start()).
    void numberChanged(int number);
    // Once per start(), after `from` intervals; the timer has stopped by then.
    void finished();

private:
    void tick();

    QTimer timer_;
    int number_ = 0;
};

} // namespace spulwerk
