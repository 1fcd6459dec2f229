// Records what the pointer does during a screen recording: every global pointer event and, 30
// times a second, which cursor picture the desktop shows; on save it writes pointer.json and
// one PNG per distinct cursor picture into the recording folder.
#pragma once

#include "base/Rect.h"
#include "base/Result.h"
#include "capture/WindowFrameTracker.h"
#include "platform/CursorSource.h"
#include "platform/PointerInput.h"
#include "recording/Geometry.h"
#include "recording/PointerTrack.h"
#include "recording/RawPointerData.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace spulwerk {
class JournalWriter;
}

namespace spulwerk {

// Threads:
// - construct, start() and stop() on the main thread; the cursor poll runs there (QTimer).
// - pointer events arrive on the input's own thread ("spulwerk.pointer") and only append under
//   the lock.
// - eventCount() and save() may be called from any thread: the recorder calls eventCount()
//   from snapshot() while holding its own lock (this lock is always taken second), and save()
//   from the thread that finishes the recording, after stop().
// - missingCursorPolls() is meant to be read after stop().
class PointerRecorder {
public:
    using RawEvent = RawPointerEvent;
    using RawCursorChange = spulwerk::RawCursorChange;

    static constexpr double cursorPollInterval = 1.0 / 30.0;
    // Presses, releases, drags and scrolls this close to the last event are left out of
    // pointer.json: they are usually the click on the stop control.
    static constexpr double trailingCutoffSeconds = trailingPointerCutoffSeconds;

    // Either may be null: without an input only the starting position is recorded, without a
    // cursor source there is neither a starting position nor a cursor poll. Touches neither.
    // `pixelsPerPoint` is the recorded display's scale: cursor pictures come in its pixels.
    PointerRecorder(std::unique_ptr<PointerInput> input, std::shared_ptr<CursorSource> cursor,
                    double pixelsPerPoint = 1.0);
    ~PointerRecorder();
    PointerRecorder(const PointerRecorder&) = delete;
    PointerRecorder& operator=(const PointerRecorder&) = delete;

    // Starts the global input (a refusal is logged and recording goes on without events),
    // records the pointer's position as a starting move, polls the cursor at once and then
    // every 1/30 s. Once only.
    void start();
    // Ends the input and the poll. Harmless when not running or already stopped.
    void stop();

    // Everything recorded from now on also goes to the recording's journal (events, cursor
    // changes, each new cursor picture with its PNG), so that it survives a recording that
    // is cut short. Before start(); the journal outlives the recording.
    void journalTo(JournalWriter* journal) { journal_ = journal; }

    // Raw events so far.
    int64_t eventCount() const;
    // Polls that found no visible cursor.
    int64_t missingCursorPolls() const;

    // Writes cursors/<id>.png for every distinct picture and pointer.json (times relative to
    // t0 = the recording's time zero on the host clock, positions in source pixels through
    // `geometry`, or relative to the window's frame when `windowTrack` is given). Returns the
    // number of events written. May run any number of times. A failure carries the system's
    // message; files written before it stay.
    Result<int64_t> save(const std::filesystem::path& folder, double t0, const Geometry& geometry,
                         const std::optional<std::vector<WindowFrameTracker::Sample>>& windowTrack);

    // The handlers behind start(), public so tests can feed them without a display server.
    void recordEvent(const PointerInputEvent& event);
    void sampleCursor();

    // Copies of what has been recorded (under the lock), for tests and diagnostics.
    std::vector<RawEvent> events() const;
    std::vector<RawCursorChange> cursorChanges() const;

private:
    void recordCursorChange(double t, const std::string& id); // with mutex_ held

    const std::unique_ptr<PointerInput> input_;
    JournalWriter* journal_ = nullptr; // set before start(); appended to under mutex_
    const std::shared_ptr<CursorSource> cursor_;
    const double pixelsPerPoint_;
    std::unique_ptr<QTimer> cursorTimer_; // main thread only
    bool inputRunning_ = false;           // main thread only
    bool started_ = false;                // main thread only

    mutable std::mutex mutex_; // guards every field below
    std::vector<RawEvent> events_;
    std::vector<RawCursorChange> cursorChanges_;
    std::map<std::string, CursorImage> cursorImages_;
    std::map<std::string, std::string> cursorPng_; // id -> PNG bytes
    std::map<uint64_t, std::string> fingerprintToId_;
    std::optional<std::string> lastCursorId_;
    int64_t missingCursorPolls_ = 0;
};

} // namespace spulwerk
