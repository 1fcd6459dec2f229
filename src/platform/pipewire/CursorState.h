// The cursor as a screen cast's metadata tells it: the latest picture and position, kept for
// the cursor source, and each move handed to the pointer inputs that listen.
#pragma once

#include "platform/CursorSource.h"
#include "platform/PointerInput.h"
#include "platform/pipewire/StreamPicture.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace spulwerk::pipewire {

class CursorState;

// Pointer moves from the cursor metadata, delivered on a thread of its own (PointerInput's
// contract); a move is reported only when the position changed.
class CastPointerInput : public PointerInput {
public:
    explicit CastPointerInput(std::shared_ptr<CursorState> state);
    ~CastPointerInput() override;
    Result<void> start(const std::string& threadName, EventHandler onEvent,
                       ErrorHandler onError) override;
    void stop() override;

    // From the stream's thread.
    void push(const PointerInputEvent& event);
    void end(const Error& error);

private:
    void run(std::string threadName);

    const std::shared_ptr<CursorState> state_;
    // Set by start() before the thread runs and reset by stop() after it ended.
    EventHandler onEvent_;
    ErrorHandler onError_;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<PointerInputEvent> pending_; // guarded by mutex_
    std::optional<Error> ended_;            // guarded by mutex_
    bool stopping_ = false;                 // guarded by mutex_
};

// Threads: update() from a capture's stream thread; the rest from any thread.
class CursorState {
public:
    // One buffer's metadata at `hostTime` (host clock seconds).
    void update(const CursorUpdate& update, double hostTime);
    void end(const Error& error);

    std::optional<CursorPicture> picture();
    std::optional<Point> position();

    void listen(CastPointerInput* input);
    void unlisten(CastPointerInput* input);

private:
    std::mutex mutex_;
    // All guarded by mutex_.
    std::optional<Point> position_;
    std::optional<BgraImage> image_;
    int hotspotX_ = 0;
    int hotspotY_ = 0;
    uint32_t serial_ = 0;
    std::vector<CastPointerInput*> inputs_;
};

// The cursor source over the state (CursorSource's contract).
class CastCursorSource : public CursorSource {
public:
    explicit CastCursorSource(std::shared_ptr<CursorState> state) : state_(std::move(state)) {}
    Result<std::optional<CursorPicture>> currentCursor() override { return state_->picture(); }
    std::optional<Point> pointerPosition() override { return state_->position(); }

private:
    const std::shared_ptr<CursorState> state_;
};

} // namespace spulwerk::pipewire
