// Two pointer inputs as one, for a recording that gets its moves and its clicks from
// different places (a screen cast's cursor metadata and the kernel's input devices): the
// pointer recorder keeps seeing one PointerInput, in time order.
#pragma once

#include "platform/PointerInput.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <vector>

namespace spulwerk::evdev {

// The latest position one input reported, for another input that has none of its own.
// Threads: any. Made with std::make_shared (provider() shares it).
class LatestPointerPosition : public std::enable_shared_from_this<LatestPointerPosition> {
public:
    void update(Point position);
    std::optional<Point> get() const;
    // A provider for EvdevPointerInput that reads this object (keeping it alive).
    std::function<std::optional<Point>()> provider();

private:
    mutable std::mutex mutex_;
    std::optional<Point> position_; // guarded by mutex_
};

// The PointerInput contract, and:
// - Order: the events of both inputs by their host times. Each input's own events come in
//   its own order; an event is handed on once the other input has reported a later one, or
//   after `maxDelay` seconds at most (an input that is silent, such as the clicks while
//   nobody clicks, holds nothing back for longer). An event later than that is handed on as
//   it comes; the pointer recorder sorts by time when it saves.
// - Drags: a move of either input while a button is held (a down without its up so far, in
//   time order) is handed on as a drag of that button (left before right before other).
// - Start: an input that fails to start is logged ("Pointer") and the other goes on alone;
//   start() fails only when both fail, with the first one's message.
// - The error handler runs once every started input has ended by itself.
// - stop() stops both inputs, then hands on what is still waiting, in order, and returns.
// - `latest`, when given, is updated with the position of each event of `first` as it
//   arrives (before the delay), so that the second input can place its events there.
class MergedPointerInput : public PointerInput {
public:
    MergedPointerInput(std::unique_ptr<PointerInput> first, std::unique_ptr<PointerInput> second,
                       std::shared_ptr<LatestPointerPosition> latest = nullptr,
                       double maxDelay = 0.25);
    ~MergedPointerInput() override;

    Result<void> start(const std::string& threadName, EventHandler onEvent,
                       ErrorHandler onError) override;
    void stop() override;

private:
    struct Pending {
        PointerInputEvent event;
        double arrival = 0;
        uint64_t sequence = 0; // arrival order among equal times
        size_t source = 0;
    };
    struct Later {
        bool operator()(const Pending& a, const Pending& b) const {
            if (a.event.hostTime != b.event.hostTime)
                return a.event.hostTime > b.event.hostTime;
            return a.sequence > b.sequence;
        }
    };

    void arrive(size_t source, const PointerInputEvent& event);
    void ended(size_t source, const Error& error);
    void run(std::string threadName);
    void handOn(PointerInputEvent event);

    std::unique_ptr<PointerInput> inputs_[2];
    std::shared_ptr<LatestPointerPosition> latest_;
    const double maxDelay_;
    EventHandler onEvent_;
    ErrorHandler onError_;

    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_:
    std::priority_queue<Pending, std::vector<Pending>, Later> pending_;
    uint64_t sequence_ = 0;
    std::optional<double> lastTime_[2]; // each input's latest event time
    bool running_[2] = {false, false};  // started and not ended by itself
    std::optional<Error> endError_;     // set when the last running input has ended
    bool draining_ = false;             // stop(): hand on what waits, then end

    // Only the merge thread: buttons held, in the order they went down.
    std::vector<PointerInputEvent::Button> held_;
    std::thread thread_;
};

} // namespace spulwerk::evdev
