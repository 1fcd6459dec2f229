// Start, stop, finish and metadata of a screen recording.
#include "capture/Recorder.h"

#include "base/HostClock.h"
#include "base/Log.h"
#include "base/MainThread.h"
#include "base/NumberFormat.h"
#include "base/SystemErrorText.h"
#include "media/RecordingRecovery.h"
#include "recording/CaptureInfo.h"
#include "recording/CaptureJournal.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <ctime>
#include <future>
#include <system_error>

namespace spulwerk {

namespace {

// Even, as 4:2:0 video needs: 1367 becomes 1366.
int evenPixels(double points, double scale) {
    auto pixels = static_cast<int64_t>(std::round(points * scale));
    return static_cast<int>(std::clamp<int64_t>(pixels, 0, 1 << 16) & ~int64_t{1});
}

const char* flag(bool value) {
    return value ? "true" : "false";
}

} // namespace

struct Recorder::Captures {
    std::unique_ptr<ScreenCapture> screen;
    std::unique_ptr<AudioCapture> systemAudio;
    std::unique_ptr<AudioCapture> microphone;

    // Blocks until no handler runs any more; harmless for captures that never started.
    void stop() {
        if (screen)
            screen->stop();
        if (systemAudio)
            systemAudio->stop();
        if (microphone)
            microphone->stop();
    }
};

Recorder::Source Recorder::Source::forDisplay(DisplayInfo display) {
    Source source;
    source.kind = Kind::display;
    source.display = std::move(display);
    return source;
}

Recorder::Source Recorder::Source::forWindow(WindowInfo window, DisplayInfo mainDisplay) {
    Source source;
    source.kind = Kind::window;
    source.window = std::move(window);
    source.display = std::move(mainDisplay);
    return source;
}

Recorder::Source Recorder::Source::forRegion(DisplayInfo display, Rect region) {
    Source source;
    source.kind = Kind::region;
    source.display = std::move(display);
    source.region = region;
    return source;
}

Recorder::Recorder(Options options, std::filesystem::path folder, Platform platform)
    : folder_(std::move(folder)), options_(std::move(options)), platform_(std::move(platform)),
      toOwner_(mainThreadDeliver().whileAlive(lifetime_.weak())),
      pointer_(std::make_unique<PointerRecorder>(std::move(platform_.pointerInput),
                                                 platform_.cursor,
                                                 options_.source.display.pointPixelScale)) {}

Recorder::~Recorder() {
    if (stream_) // never stopped: end the captures before the intake they feed goes
        stream_->stop();
    if (finishThread_.joinable())
        finishThread_.join();
    pointer_->stop();
    if (windowTracker_)
        windowTracker_->stop();
    if (webcamRecorder_)
        webcamRecorder_->stop();
}

std::shared_ptr<WebcamPreview> Recorder::webcamPreviewLayer() const {
    return webcamPreview_;
}

void Recorder::reportStreamError(const Error& error) const {
    toOwner_([this, error] {
        if (onStreamError)
            onStreamError(error);
    });
}

Result<void> Recorder::start() {
    assert(isMainThread() && "the companions' timers and monitors belong to the main thread");
    if (started_)
        return Error{"Diese Aufnahme wurde schon gestartet."};
    started_ = true;
    Result<void> result = startSteps();
    if (!result)
        undoStart();
    return result;
}

// Nothing was captured yet, so nothing is worth keeping: no half-made source.mov, journal or
// metadata, no companion running on, and no folder when this start made it, so that the
// same folder can be asked for again. A later stop still reports that no frame came.
void Recorder::undoStart() {
    if (stream_)
        stream_->stop();
    pointer_->stop();
    if (windowTracker_)
        windowTracker_->stop();
    if (webcamRecorder_) {
        webcamRecorder_->stop();
        webcamRecorder_.reset();
        webcamPreview_.reset();
    }
    if (intake_)
        intake_->writer().cancelWriting();
    if (journal_) {
        journal_->remove();
        journal_.reset();
    }
    std::error_code ignored;
    for (const char* name :
         {CaptureInfo::fileName, WebcamRecorder::fileName, ScreenIntake::fileName})
        std::filesystem::remove(folder_ / name, ignored);
    std::filesystem::remove_all(folder_ / "cursors", ignored);
    if (createdFolder_)
        std::filesystem::remove(folder_, ignored); // only when empty
}

// Each step leaves what it set up in the recorder's fields; start() takes it down again when a
// later step fails.
Result<void> Recorder::startSteps() {
    if (Result<void> created = createFolder(); !created)
        return created;
    fixGeometry();
    if (Result<void> journal = openJournal(); !journal)
        return journal;
    if (options_.source.kind == Source::Kind::window)
        startWindowTracking();
    if (Result<void> writer = createWriter(); !writer)
        return writer;
    if (Result<void> info = writeStartInfo(); !info)
        return info;
    if (Result<void> captures = setUpCaptures(); !captures)
        return captures;
    startWebcam();
    pointer_->journalTo(journal_.get());
    pointer_->start();
    if (Result<void> running = startCaptures(); !running)
        return running;
    Log::write("Capture", "gestartet: " + std::to_string(int(geometry_->pixelSize().width)) +
                              "\u00d7" + std::to_string(int(geometry_->pixelSize().height)) +
                              " @ " + std::to_string(options_.fps) + " fps, Ton=" +
                              flag(options_.systemAudio) + " Mikro=" + flag(options_.microphone) +
                              ", Skalierung=" + shortestDecimal(scale_));
    return {};
}

Result<void> Recorder::createFolder() {
    std::error_code folderError;
    createdFolder_ = !std::filesystem::exists(folder_, folderError);
    std::filesystem::create_directories(folder_, folderError);
    if (folderError)
        return Error{"Der Aufnahmeordner „" + folder_.string() + "“ kann nicht angelegt werden (" +
                     systemErrorText(folderError.value()) + ")"};
    return {};
}

// The recorded content in points, its even pixel size and the geometry that maps the
// pointer's desktop points onto it.
void Recorder::fixGeometry() {
    const Source& source = options_.source;
    scale_ = source.display.pointPixelScale > 0 ? source.display.pointPixelScale : 1.0;
    Rect content;
    if (source.kind == Source::Kind::window) {
        Rect frame = source.window.frame;
        if (platform_.windows)
            frame = platform_.windows->frame(source.window.windowID).value_or(frame);
        content = Rect{0, 0, frame.width, frame.height};
        initialWindowFrame_ = frame;
    } else if (source.kind == Source::Kind::region) {
        content = source.region;
    } else {
        content = Rect{0, 0, source.display.bounds.width, source.display.bounds.height};
    }
    const Size pixelSize{double(evenPixels(content.width, scale_)),
                         double(evenPixels(content.height, scale_))};
    if (platform_.layout)
        geometry_.emplace(source.display.id, content, scale_, pixelSize, *platform_.layout);
    else
        geometry_.emplace(source.display.bounds, content, scale_, pixelSize);
}

// The journal keeps what comes in while the recording runs, so that a recording cut short by
// a kill, a crash or a full disk can be completed from its folder.
Result<void> Recorder::openJournal() {
    auto journal = JournalWriter::create(folder_, [this] { return countsLine(); });
    if (!journal)
        return Error{"Das Journal der Aufnahme kann nicht angelegt werden (" +
                     journal.error().message + ")"};
    journal_ = std::move(journal).value();
    return {};
}

std::string Recorder::countsLine() const {
    if (!intake_)
        return {};
    return intake_->locked([this](const ScreenIntake::State& state) {
        return CaptureJournal::countsLine(CaptureJournal::Counts{
            state.framesSkippedIdle, state.framesDropped, pointer_->missingCursorPolls()});
    });
}

// capture.json as far as it is known before the first frame, so that every folder has it;
// the journal beside it says that the recording has not been finished.
Result<void> Recorder::writeStartInfo() {
    try {
        infoKnownAtStart().save(folder_);
    } catch (const std::exception& error) {
        return Error{error.what()};
    }
    return {};
}

CaptureInfo Recorder::infoKnownAtStart() const {
    const Source& source = options_.source;
    const Geometry& geometry = *geometry_;
    CaptureInfo info;
    info.version = 1;
    info.createdAt = CaptureInfo::createdAtNow();
    if (source.kind == Source::Kind::window) {
        info.displayID = 0;
        Rect frame = initialWindowFrame_.value_or(Rect{});
        info.displayX = frame.x;
        info.displayY = frame.y;
        info.displayWidth = frame.width;
        info.displayHeight = frame.height;
        info.windowTitle = windowTitleForInfo_;
    } else {
        info.displayID = source.display.id;
        info.displayX = geometry.displayBounds().x;
        info.displayY = geometry.displayBounds().y;
        info.displayWidth = geometry.displayBounds().width;
        info.displayHeight = geometry.displayBounds().height;
    }
    info.contentX = geometry.contentRect().x;
    info.contentY = geometry.contentRect().y;
    info.contentWidth = geometry.contentRect().width;
    info.contentHeight = geometry.contentRect().height;
    info.pointPixelScale = geometry.pointPixelScale();
    info.pixelWidth = static_cast<int64_t>(geometry.pixelSize().width);
    info.pixelHeight = static_cast<int64_t>(geometry.pixelSize().height);
    info.fps = options_.fps;
    info.systemAudio = options_.systemAudio;
    info.microphone = options_.microphone;
    info.sourceKind = source.kind == Source::Kind::window   ? "window"
                      : source.kind == Source::Kind::region ? "region"
                                                            : "display";
    info.cursorMode = platform_.cursorMode;
    return info;
}

void Recorder::startWindowTracking() {
    const WindowInfo& window = options_.source.window;
    std::vector<std::string> parts;
    if (!window.applicationName.empty())
        parts.push_back(window.applicationName);
    if (window.title && !window.title->empty())
        parts.push_back(*window.title);
    std::string title;
    for (const std::string& part : parts)
        title += (title.empty() ? "" : " \u2013 ") + part;
    windowTitleForInfo_ = title;
    if (platform_.windows) {
        auto tracker = std::make_shared<WindowFrameTracker>(window.windowID, platform_.windows);
        tracker->onSample = [journal = std::weak_ptr<JournalWriter>(journal_)](
                                const WindowFrameTracker::Sample& sample) {
            if (auto open = journal.lock())
                open->append(
                    CaptureJournal::windowFrameLine(RawWindowFrame{sample.t, sample.rect}));
        };
        tracker->start();
        windowTracker_ = std::move(tracker);
    }
}

// source.mov with its tracks, fed by the intake.
Result<void> Recorder::createWriter() {
    bool audioAsked = options_.systemAudio || options_.microphone;
    if (audioAsked && !platform_.audio)
        return Error{"Es ist kein Tondienst verfügbar."};
    std::optional<int> microphoneChannels;
    if (options_.microphone) {
        auto resolved = platform_.audio->resolve({AudioSourceKind::microphone, "", 0});
        microphoneChannels_ =
            resolved && resolved.value().channels > 0 ? resolved.value().channels : 1;
        microphoneChannels = microphoneChannels_;
    }

    ScreenIntake::Settings settings;
    settings.folder = folder_;
    settings.pixelWidth = static_cast<int>(geometry_->pixelSize().width);
    settings.pixelHeight = static_cast<int>(geometry_->pixelSize().height);
    settings.fps = options_.fps;
    settings.systemAudio = options_.systemAudio;
    settings.microphoneChannels = microphoneChannels;
    auto intake = ScreenIntake::makeWriter(settings);
    if (!intake)
        return intake.error();
    intake_ = std::move(intake).value();
    intake_->onWriterFailed = [this](const Error& error) {
        reportStreamError(Error{"Das Schreiben der Aufnahme ist fehlgeschlagen: " + error.message});
    };
    // Without its time base a folder cannot be completed: it goes to disk at once, not with the
    // next interval, so that a recording killed in its first half second keeps its first frames.
    intake_->onSessionStarted = [journal = journal_.get()](double t0Host, double t0Media) {
        journal->append(CaptureJournal::timeBaseLine({t0Host, t0Media}));
        journal->flushSoon();
    };
    return {};
}

// A webcam that does not start is no reason to fail: the recording goes on without it.
void Recorder::startWebcam() {
    if (!options_.webcam)
        return;
    auto webcam = std::make_unique<WebcamRecorder>(platform_.cameras);
    Result<void> started = platform_.cameras
                               ? webcam->start(folder_)
                               : Result<void>(Error{"Es wurde keine Kamera gefunden."});
    if (started) {
        webcamPreview_ = webcam->previewLayer();
        webcamRecorder_ = std::move(webcam);
    } else {
        Log::write("Webcam", "Start fehlgeschlagen: " + started.error().message);
    }
}

// Sound first, so that its first chunks are not lost while the picture starts. A capture
// that fails to start stops the ones already running.
Result<void> Recorder::startCaptures() {
    ScreenIntake* intake = intake_.get();
    auto streamError = [this](const Error& error) {
        Log::write("Capture", "Stream abgebrochen: " + error.message);
        reportStreamError(error);
    };
    Captures& captures = *stream_;
    Result<void> started;
    if (captures.systemAudio)
        started = captures.systemAudio->start(
            "spulwerk.capture.systemaudio",
            [intake](const AudioChunk& chunk) { intake->systemAudio(chunk); }, streamError);
    if (started && captures.microphone)
        started = captures.microphone->start(
            "spulwerk.capture.microphone",
            [intake](const AudioChunk& chunk) { intake->microphone(chunk); }, streamError);
    if (started)
        started = captures.screen->start(
            "spulwerk.capture.video",
            [intake](const CaptureFrame& frame) { intake->screenFrame(frame); }, streamError);
    if (!started)
        captures.stop();
    return started;
}

Result<void> Recorder::setUpCaptures() {
    if (!platform_.screenCapture)
        return Error{"Die Bildschirmaufnahme ist nicht verfügbar."};
    const Source& source = options_.source;
    const Size& pixels = geometry_->pixelSize();
    ScreenCaptureRequest request;
    if (source.kind == Source::Kind::window) {
        request = ScreenCaptureRequest::window(source.window.windowID, int(pixels.width),
                                               int(pixels.height), options_.fps);
    } else {
        Rect area = source.display.bounds;
        if (source.kind == Source::Kind::region)
            area = Rect{area.x + source.region.x, area.y + source.region.y, source.region.width,
                        source.region.height};
        request = ScreenCaptureRequest::displayArea(area, options_.fps);
        // By process, so that windows opened during the recording (the recording panel,
        // the tray's menus) stay out as well as those open now.
        request.excludedProcesses = options_.excludedApplications;
    }
    auto captures = std::make_unique<Captures>();
    captures->screen = platform_.screenCapture(request);
    if (!captures->screen)
        return Error{"Die Bildschirmaufnahme ist nicht verfügbar."};
    if (options_.systemAudio)
        captures->systemAudio = platform_.audio->makeCapture({AudioSourceKind::systemAudio, "", 2});
    if (options_.microphone)
        captures->microphone =
            platform_.audio->makeCapture({AudioSourceKind::microphone, "", microphoneChannels_});
    if ((options_.systemAudio && !captures->systemAudio) ||
        (options_.microphone && !captures->microphone))
        return Error{"Es ist kein Tondienst verfügbar."};
    stream_ = std::move(captures);
    return {};
}

Recorder::Stats Recorder::snapshot() const {
    if (!intake_) {
        Stats stats;
        stats.pointerEvents = pointer_->eventCount();
        return stats;
    }
    return intake_->locked([this](const ScreenIntake::State& state) {
        Stats stats;
        stats.duration = state.sessionStarted ? hostClockSeconds() - state.t0Host : 0;
        stats.framesWritten = state.framesWritten;
        stats.framesSkippedIdle = state.framesSkippedIdle;
        stats.framesDropped = state.framesDropped;
        stats.pointerEvents = pointer_->eventCount();
        return stats;
    });
}

void Recorder::stop(Completion completion) {
    pointer_->stop();
    if (!stream_) {
        completion(Error{noRecordingMessage});
        return;
    }
    std::shared_ptr<Captures> captures(std::move(stream_));
    finishThread_ = std::thread([this, captures, completion = std::move(completion)] {
        captures->stop();
        finish(completion);
    });
}

void Recorder::finish(Completion completion) {
    auto deliver = [this, completion](Result<Stats> result) {
        toOwner_([completion, result = std::move(result)] { completion(result); });
    };
    // The tracker's timer lives on the main thread. It is stopped there even when the
    // recorder is gone by then, which is why the tracker is shared.
    auto stopTracker = [this] {
        if (windowTracker_)
            mainThreadDeliver()([tracker = windowTracker_] { tracker->stop(); });
    };
    auto dropWebcam = [this] {
        if (webcamRecorder_)
            webcamRecorder_->stop();
        webcamRecorder_.reset();
    };

    std::optional<ScreenIntake::State> state = intake_ ? intake_->finish() : std::nullopt;
    if (intake_ && !state)
        return; // finished before: the one completion has gone out
    if (!state || !state->sessionStarted) {
        if (intake_)
            intake_->writer().cancelWriting();
        dropWebcam();
        stopTracker();
        // No frame, no recording: the metadata written at the start goes with the movie.
        if (journal_) {
            journal_->remove();
            journal_.reset();
            std::error_code ignored;
            std::filesystem::remove(folder_ / CaptureInfo::fileName, ignored);
        }
        deliver(Error{noFrameMessage});
        return;
    }

    const double endTime = std::max(hostClockSeconds(), state->lastPTS);
    MovieWriter& writer = intake_->writer();
    for (MovieWriterInput* input :
         {intake_->videoInput(), intake_->systemAudioInput(), intake_->microphoneInput()})
        if (input)
            input->markAsFinished();
    // The movie ends a frame after the last sample at the earliest: a frame stamped exactly at
    // the session's end would be left out although it was counted as written.
    writer.endSession(
        MediaTime::fromSeconds(std::max(endTime, state->lastPTS + 1.0 / options_.fps)));
    std::promise<void> written;
    writer.finishWriting([&written] { written.set_value(); });
    written.get_future().wait();

    if (writer.status() == WriterStatus::failed) {
        Error error = writer.error().value_or(Error{finishFailedMessage});
        Log::write("Capture", "Writer fehlgeschlagen: " + error.message);
        dropWebcam();
        stopTracker();
        // The movie holds what its fragments kept: the folder is completed from that now, or
        // by the next tool that opens it when even that fails.
        journal_.reset();
        Result<std::optional<RecoveredRecording>> completed = completeUnfinishedRecording(folder_);
        if (!completed)
            Log::write("Capture", "Nicht abgeschlossen: " + completed.error().message);
        deliver(error);
        return;
    }
    Result<Stats> result = finishFiles(*state, endTime);
    stopTracker();
    if (result) {
        journal_->remove();
    } else {
        // The journal stays: the next tool that opens the folder completes it.
        journal_.reset();
    }
    deliver(std::move(result));
}

Result<Recorder::Stats> Recorder::finishFiles(const ScreenIntake::State& state, double endTime) {
    CaptureInfo info = infoKnownAtStart();
    if (webcamRecorder_) {
        if (std::optional<double> first = webcamRecorder_->stop()) {
            info.webcamFile = WebcamRecorder::fileName;
            info.webcamOffset = *first - state.t0Host;
        }
        webcamRecorder_.reset();
    }

    std::optional<std::vector<WindowFrameTracker::Sample>> windowSamples;
    if (windowTracker_)
        windowSamples = windowTracker_->frames();

    auto pointerEvents = pointer_->save(folder_, state.t0Host, *geometry_, windowSamples);
    if (!pointerEvents)
        return pointerEvents.error();

    const double duration = endTime - state.t0Host;
    info.createdAt = CaptureInfo::createdAtNow();
    info.t0HostClock = state.t0Host;
    info.t0MediaTime = state.t0Media;
    info.duration = duration;
    info.framesWritten = state.framesWritten;
    info.framesSkippedIdle = state.framesSkippedIdle;
    info.framesDroppedBackpressure = state.framesDropped;
    info.pointerEvents = pointerEvents.value();
    info.cursorPollsWithoutCursor = pointer_->missingCursorPolls();
    try {
        info.save(folder_);
    } catch (const std::exception& error) {
        return Error{error.what()};
    }

    Log::write("Capture", "fertig: " + fixedDecimal(duration, 1) + " s, " +
                              std::to_string(state.framesWritten) + " Bilder, " +
                              std::to_string(state.framesSkippedIdle) + " leer, " +
                              std::to_string(state.framesDropped) + " verworfen, " +
                              std::to_string(pointerEvents.value()) + " Zeigerereignisse");

    Stats stats;
    stats.duration = duration;
    stats.framesWritten = state.framesWritten;
    stats.framesSkippedIdle = state.framesSkippedIdle;
    stats.framesDropped = state.framesDropped;
    stats.pointerEvents = pointerEvents.value();
    return stats;
}

} // namespace spulwerk
