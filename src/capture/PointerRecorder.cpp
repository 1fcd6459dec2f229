// The pointer recorder: raw events under a lock, a 30 Hz cursor poll that registers each new
// cursor picture once, and the conversion to pointer.json on save.
#include "capture/PointerRecorder.h"

#include "base/AtomicFile.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "capture/JournalWriter.h"
#include "graphics/Png.h"
#include "recording/CaptureJournal.h"
#include "recording/PointerMapping.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>

namespace spulwerk {

namespace {

// FNV-1a over the picture and its hot spot: equal pictures give equal fingerprints, and a
// poll that sees a known picture costs one pass over a few kilobytes.
uint64_t fingerprint(const CursorPicture& picture) {
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            hash ^= bytes[i];
            hash *= 1099511628211ull;
        }
    };
    const int header[4] = {picture.image.width(), picture.image.height(), picture.hotspotX,
                           picture.hotspotY};
    mix(header, sizeof header);
    const BgraConstView view = picture.image.view();
    for (int y = 0; y < view.height; ++y)
        mix(view.row(y), static_cast<size_t>(view.width) * 4);
    return hash;
}

PointerKind kindOf(PointerInputEvent::Kind kind) {
    switch (kind) {
    case PointerInputEvent::Kind::move:
        return PointerKind::move;
    case PointerInputEvent::Kind::down:
        return PointerKind::down;
    case PointerInputEvent::Kind::up:
        return PointerKind::up;
    case PointerInputEvent::Kind::drag:
        return PointerKind::drag;
    case PointerInputEvent::Kind::scroll:
        return PointerKind::scroll;
    }
    return PointerKind::move;
}

PointerButton buttonOf(PointerInputEvent::Button button) {
    switch (button) {
    case PointerInputEvent::Button::left:
        return PointerButton::left;
    case PointerInputEvent::Button::right:
        return PointerButton::right;
    case PointerInputEvent::Button::other:
        return PointerButton::other;
    }
    return PointerButton::other;
}

const char* const kHiddenId = "hidden";

} // namespace

PointerRecorder::PointerRecorder(std::unique_ptr<PointerInput> input,
                                 std::shared_ptr<CursorSource> cursor, double pixelsPerPoint)
    : input_(std::move(input)), cursor_(std::move(cursor)),
      pixelsPerPoint_(std::isfinite(pixelsPerPoint) && pixelsPerPoint > 0 ? pixelsPerPoint : 1.0) {}

PointerRecorder::~PointerRecorder() {
    // The input's thread calls back into this object; it must end before the tables do.
    if (input_)
        input_->stop();
}

void PointerRecorder::start() {
    if (started_)
        return;
    started_ = true;
    if (input_) {
        Result<void> started = input_->start(
            "spulwerk.pointer", [this](const PointerInputEvent& event) { recordEvent(event); },
            [](const Error& error) {
                Log::write("Pointer", "Eingabe abgebrochen: " + error.message);
            });
        inputRunning_ = started.ok();
        if (!started)
            Log::write("Pointer", "Globaler Monitor konnte nicht angelegt werden");
    }
    if (cursor_) {
        if (std::optional<Point> position = cursor_->pointerPosition()) {
            double now = hostClockSeconds();
            std::lock_guard lock(mutex_);
            events_.push_back(RawEvent{now, *position, PointerKind::move, std::nullopt,
                                       std::nullopt, std::nullopt});
        }
        sampleCursor();
        cursorTimer_ = std::make_unique<QTimer>();
        cursorTimer_->setTimerType(Qt::PreciseTimer);
        cursorTimer_->setInterval(std::chrono::milliseconds(33));
        // Owned by the recorder, so the callback never outlives it.
        QObject::connect(cursorTimer_.get(), &QTimer::timeout, cursorTimer_.get(),
                         [this] { sampleCursor(); });
        cursorTimer_->start();
    }
    Log::write("Pointer", "Aufzeichnung gestartet");
}

void PointerRecorder::stop() {
    if (!started_)
        return;
    started_ = false;
    cursorTimer_.reset();
    if (inputRunning_) {
        input_->stop();
        inputRunning_ = false;
    }
    Log::write("Pointer", "Aufzeichnung beendet, " + std::to_string(eventCount()) + " Ereignisse");
}

int64_t PointerRecorder::eventCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(events_.size());
}

int64_t PointerRecorder::missingCursorPolls() const {
    std::lock_guard lock(mutex_);
    return missingCursorPolls_;
}

std::vector<PointerRecorder::RawEvent> PointerRecorder::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<PointerRecorder::RawCursorChange> PointerRecorder::cursorChanges() const {
    std::lock_guard lock(mutex_);
    return cursorChanges_;
}

void PointerRecorder::recordEvent(const PointerInputEvent& event) {
    RawEvent raw;
    raw.t = event.hostTime;
    raw.point = event.position;
    raw.kind = kindOf(event.kind);
    switch (event.kind) {
    case PointerInputEvent::Kind::down:
    case PointerInputEvent::Kind::up:
    case PointerInputEvent::Kind::drag:
        raw.button = buttonOf(event.button.value_or(PointerInputEvent::Button::left));
        break;
    case PointerInputEvent::Kind::scroll:
        raw.dx = event.dx;
        raw.dy = event.dy;
        break;
    case PointerInputEvent::Kind::move:
        break;
    }
    std::lock_guard lock(mutex_);
    events_.push_back(raw);
    if (journal_)
        journal_->append(CaptureJournal::eventLine(raw));
}

void PointerRecorder::sampleCursor() {
    if (!cursor_)
        return;
    const double now = hostClockSeconds();
    Result<std::optional<CursorPicture>> current = cursor_->currentCursor();
    // An unreadable picture records nothing; the next poll tries again.
    if (!current)
        return;
    if (!current.value()) {
        std::lock_guard lock(mutex_);
        ++missingCursorPolls_;
        if (!cursorImages_.contains(kHiddenId)) {
            cursorImages_[kHiddenId] = CursorImage{kHiddenId, "", 0, 0, 0, 0, 1.0, false};
            if (journal_)
                journal_->append(CaptureJournal::cursorImageLine(cursorImages_[kHiddenId]));
        }
        recordCursorChange(now, kHiddenId);
        return;
    }
    const CursorPicture& picture = *current.value();
    const uint64_t print = fingerprint(picture);
    {
        std::lock_guard lock(mutex_);
        auto known = fingerprintToId_.find(print);
        if (known != fingerprintToId_.end()) {
            recordCursorChange(now, known->second);
            return;
        }
    }
    // Encoded outside the lock: the event thread must never wait for it.
    Result<std::string> png = encodePng(picture.image.view());
    if (!png)
        return;
    std::lock_guard lock(mutex_);
    std::string id = "c" + std::to_string(fingerprintToId_.size());
    fingerprintToId_[print] = id;
    cursorPng_[id] = std::move(png).value();
    // The cursor is drawn in the display's pixels, so its size in points is its size in pixels
    // divided by the display's scale.
    const double s = pixelsPerPoint_;
    cursorImages_[id] = CursorImage{id,
                                    "cursors/" + id + ".png",
                                    picture.image.width() / s,
                                    picture.image.height() / s,
                                    picture.hotspotX / s,
                                    picture.hotspotY / s,
                                    s,
                                    true};
    // The picture goes to disk when first seen, before the line that names it.
    if (journal_) {
        journal_->writeFile(cursorImages_[id].file, cursorPng_[id]);
        journal_->append(CaptureJournal::cursorImageLine(cursorImages_[id]));
    }
    recordCursorChange(now, id);
}

void PointerRecorder::recordCursorChange(double t, const std::string& id) {
    if (lastCursorId_ == id)
        return;
    lastCursorId_ = id;
    cursorChanges_.push_back(RawCursorChange{t, id});
    if (journal_)
        journal_->append(CaptureJournal::cursorChangeLine(cursorChanges_.back()));
}

Result<int64_t>
PointerRecorder::save(const std::filesystem::path& folder, double t0, const Geometry& geometry,
                      const std::optional<std::vector<WindowFrameTracker::Sample>>& windowTrack) {
    std::vector<RawEvent> events;
    std::vector<RawCursorChange> changes;
    std::map<std::string, CursorImage> images;
    std::map<std::string, std::string> pngs;
    {
        std::lock_guard lock(mutex_);
        events = events_;
        changes = cursorChanges_;
        images = cursorImages_;
        pngs = cursorPng_;
    }

    std::optional<std::vector<RawWindowFrame>> frames;
    if (windowTrack) {
        frames.emplace();
        for (const WindowFrameTracker::Sample& sample : *windowTrack)
            frames->push_back(RawWindowFrame{sample.t, sample.rect});
    }
    const PointerTrack track = makePointerTrack(events, changes, images, frames, t0, geometry);

    try {
        if (!pngs.empty()) {
            std::filesystem::create_directories(folder / "cursors");
            for (const auto& [id, png] : pngs)
                writeFileAtomically(folder / "cursors" / (id + ".png"), png);
        }
        track.save(folder);
    } catch (const std::exception& error) {
        return Error{error.what()};
    }
    Log::write("Pointer", "gesichert: " + std::to_string(track.events.size()) + " Ereignisse, " +
                              std::to_string(images.size()) + " Cursorformen");
    return static_cast<int64_t>(track.events.size());
}

} // namespace spulwerk
