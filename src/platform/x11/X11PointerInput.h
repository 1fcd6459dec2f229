// Global pointer events from XInput 2 raw events on the root window. Raw events reach us
// whichever window the pointer is over and even while another client grabs the pointer. Moves
// without a raw event (warps, absolute devices the server does not report raw) are found by
// reading the pointer's position while no event comes, and delivered as moves or drags too.
#pragma once

#include "platform/PointerInput.h"

#include <atomic>
#include <optional>
#include <thread>

namespace spulwerk::x11 {

class X11Connection;

class X11PointerInput : public PointerInput {
public:
    explicit X11PointerInput(std::string displayName = {});
    ~X11PointerInput() override;

    Result<void> start(const std::string& threadName, EventHandler onEvent,
                       ErrorHandler onError) override;
    void stop() override;

private:
    void run(std::string threadName);
    // On the input's thread: reads the position and delivers a move when it left lastPosition.
    void reportUnannouncedMove(unsigned held, std::optional<Point>& lastPosition);

    const std::string displayName_;
    // Set before the thread starts and reset after it has ended; the thread reads them freely.
    std::unique_ptr<X11Connection> connection_;
    EventHandler onEvent_;
    ErrorHandler onError_;
    uint8_t xinputOpcode_ = 0;
    // The pointer when start() selected input: its position and buttons 1 to 3 as bits 0 to 2.
    std::optional<Point> startPosition_;
    unsigned startButtons_ = 0;
    // One server stamp and the host time it stood for, measured at start. Converting stamps
    // (rather than stamping on arrival) keeps the moment the server saw the input, unaffected
    // by how long the event waited in queues and for this thread.
    uint32_t referenceMillis_ = 0;
    double referenceHost_ = 0;

    int wakeFd_ = -1; // eventfd that ends the thread's poll
    std::thread thread_;
};

// Server time stamps are 32-bit milliseconds that wrap after 49.7 days; `reference` is a
// recent stamp whose host time is known. Converts `stamp` to host seconds.
double serverMillisToHost(uint32_t stamp, uint32_t reference, double referenceHostSeconds);

} // namespace spulwerk::x11
