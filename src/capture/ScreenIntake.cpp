// Writer set-up for source.mov and the per-sample decisions of the screen recorder.
#include "capture/ScreenIntake.h"

#include "base/HostClock.h"
#include "base/Log.h"
#include "base/NumberFormat.h"
#include "capture/RecorderMovie.h"

namespace spulwerk {

namespace {

MediaTime hostTime(double seconds) {
    return MediaTime::fromSeconds(seconds);
}

} // namespace

int64_t ScreenIntake::averageBitRate(int width, int height, int fps) {
    return static_cast<int64_t>(static_cast<double>(width) * height * fps * 0.08);
}

AudioSettings ScreenIntake::audioSettings(int channels) {
    AudioSettings settings;
    settings.sampleRate = kAudioCaptureSampleRate;
    settings.channels = channels > 1 ? channels : 1;
    settings.bitRate = settings.channels > 1 ? 192000 : 128000;
    return settings;
}

Result<std::unique_ptr<ScreenIntake>> ScreenIntake::makeWriter(const Settings& settings) {
    const std::filesystem::path path = settings.folder / fileName;
    auto created = createRecorderMovie(path);
    if (!created)
        return created.error();
    std::unique_ptr<ScreenIntake> intake(new ScreenIntake(std::move(created).value()));
    MovieWriter& writer = *intake->writer_;

    const int64_t bitRate = averageBitRate(settings.pixelWidth, settings.pixelHeight, settings.fps);
    VideoSettings video = recorderVideoSettings(settings.pixelWidth, settings.pixelHeight,
                                                settings.fps, bitRate, 2 * settings.fps);
    video.queueDepth = queueDepth;
    auto videoInput = writer.addVideoInput(video, DataTiming::realTime);
    if (!videoInput) {
        Log::write("Capture", "Videospur: " + videoInput.error().message);
        writer.cancelWriting();
        return Error{"Videospur konnte nicht angelegt werden."};
    }
    intake->videoInput_ = videoInput.value();

    auto addAudio = [&writer](int channels) {
        AudioSettings audio = audioSettings(channels);
        PcmFormat source{kAudioCaptureSampleRate, audio.channels, SampleFormat::float32};
        return writer.addAudioInput(audio, source, DataTiming::realTime);
    };
    if (settings.systemAudio) {
        auto input = addAudio(2);
        if (!input) {
            Log::write("Capture", "Systemtonspur: " + input.error().message);
            writer.cancelWriting();
            return Error{"Spur für den Systemton konnte nicht angelegt werden."};
        }
        intake->systemAudioInput_ = input.value();
    }
    if (settings.microphoneChannels) {
        auto input = addAudio(*settings.microphoneChannels);
        if (!input) {
            Log::write("Capture", "Mikrofonspur: " + input.error().message);
            writer.cancelWriting();
            return Error{"Spur für das Mikrofon konnte nicht angelegt werden."};
        }
        intake->microphoneInput_ = input.value();
        intake->microphoneChannels_ = audioSettings(*settings.microphoneChannels).channels;
    }

    if (!writer.startWriting()) {
        Error error =
            writer.error().value_or(Error{"Die Aufnahmedatei konnte nicht geöffnet werden."});
        writer.cancelWriting();
        return error;
    }
    Log::write("Capture", chooseRecorderVideoEncoder().logText);
    Log::write("Capture", "Writer bereit: " + path.string() + ", Bitrate " +
                              std::to_string(bitRate / 1000000) + " Mbit/s");
    return intake;
}

ScreenIntake::~ScreenIntake() = default;

bool ScreenIntake::beginSessionIfNeeded(double presentationTime) {
    std::lock_guard lock(mutex_);
    if (state_.sessionStarted)
        return true;
    if (writer_->status() != WriterStatus::writing)
        return false;
    writer_->startSession(hostTime(presentationTime));
    state_.sessionStarted = true;
    state_.t0Host = presentationTime;
    state_.t0Media = hostClockSeconds();
    state_.lastPTS = presentationTime;
    Log::write("Capture", "Zeitbasis: Host-Uhr " + fixedDecimal(state_.t0Host, 3) +
                              " s, Medienzeit " + fixedDecimal(state_.t0Media, 3) + " s, Abstand " +
                              fixedDecimal((state_.t0Media - state_.t0Host) * 1000, 1) + " ms");
    if (onSessionStarted)
        onSessionStarted(state_.t0Host, state_.t0Media);
    return true;
}

void ScreenIntake::screenFrame(const CaptureFrame& frame) {
    bool picture = frame.status == FrameStatus::complete || frame.status == FrameStatus::started;
    if (!picture || frame.image.isEmpty()) {
        std::lock_guard lock(mutex_);
        ++state_.framesSkippedIdle;
        noteOutcome(Outcome::idle, frame.hostTime);
        return;
    }
    if (!beginSessionIfNeeded(frame.hostTime) || !videoInput_)
        return;
    if (writer_->status() == WriterStatus::failed) {
        reportWriterFailure();
        Log::write("Capture",
                   "Videobild abgelehnt: " + writer_->error().value_or(Error{"?"}).message);
        return;
    }
    if (!videoInput_->isReadyForMoreMediaData()) {
        std::lock_guard lock(mutex_);
        ++state_.framesDropped;
        noteOutcome(Outcome::dropped, frame.hostTime);
        return;
    }
    // With an owner the picture is queued where it is and converted on the encoder's thread.
    if (!videoInput_->appendPixels(frame.image, hostTime(frame.hostTime), frame.imageOwner)) {
        if (writer_->status() == WriterStatus::failed)
            reportWriterFailure();
        Log::write("Capture",
                   "Videobild abgelehnt: " + writer_->error().value_or(Error{"?"}).message);
        return;
    }
    std::lock_guard lock(mutex_);
    ++state_.framesWritten;
    raiseLastPTS(frame.hostTime);
    noteOutcome(Outcome::written, frame.hostTime);
}

void ScreenIntake::systemAudio(const AudioChunk& chunk) {
    appendAudio(systemAudioInput_, 2, chunk);
}

void ScreenIntake::microphone(const AudioChunk& chunk) {
    appendAudio(microphoneInput_, microphoneChannels_, chunk);
}

void ScreenIntake::appendAudio(MovieWriterInput* input, int channels, const AudioChunk& chunk) {
    // The track's format was fixed before the capture started; a chunk in another layout
    // would be read as noise.
    if (!input || !chunk.samples || chunk.frames <= 0 || chunk.channels != channels)
        return;
    // Sound never opens the session: the fragmented movie starts every track at zero, so a
    // picture track opened later than the session would slide ahead of the pointer data. The
    // sound captures run before the picture's, and what they hear before it is cut off.
    {
        std::lock_guard lock(mutex_);
        if (!state_.sessionStarted)
            return;
    }
    if (!input->isReadyForMoreMediaData()) {
        if (writer_->status() == WriterStatus::failed)
            reportWriterFailure();
        return;
    }
    if (!input->appendPcm(chunk.samples, chunk.frames, hostTime(chunk.hostTime)))
        return;
    std::lock_guard lock(mutex_);
    raiseLastPTS(chunk.hostTime);
}

void ScreenIntake::raiseLastPTS(double presentationTime) {
    if (presentationTime > state_.lastPTS)
        state_.lastPTS = presentationTime;
}

void ScreenIntake::noteOutcome(Outcome outcome, double hostTime) {
    if (outcome != run_) {
        endRun(outcome == Outcome::written);
        runAfterSteadyChange_ = run_ == Outcome::written && runLength_ >= kSteadyChange;
        run_ = outcome;
        runFirst_ = hostTime;
        runLength_ = 0;
    }
    runLast_ = hostTime;
    ++runLength_;
}

void ScreenIntake::endRun(bool byPicture) {
    const bool logged =
        run_ == Outcome::dropped || (run_ == Outcome::idle && byPicture && runAfterSteadyChange_ &&
                                     runLength_ <= kShortIdleRun);
    if (!logged || gapsLogged_ > kGapsLogged)
        return;
    if (++gapsLogged_ > kGapsLogged) {
        Log::write("Capture", "weitere Lücken werden nicht protokolliert");
        return;
    }
    const std::string what = run_ == Outcome::dropped
                                 ? " verworfen (Warteschlange des Kodierers voll)"
                                 : " ohne Änderung des Bildschirms";
    Log::write("Capture", std::to_string(runLength_) + (runLength_ == 1 ? " Bild" : " Bilder") +
                              what + " bei " + fixedDecimal(runFirst_, 4) + "–" +
                              fixedDecimal(runLast_, 4) + " s (Host-Uhr)");
}

void ScreenIntake::reportWriterFailure() {
    {
        std::lock_guard lock(mutex_);
        if (failureReported_ || state_.finished)
            return;
        failureReported_ = true;
    }
    Error error = writer_->error().value_or(Error{"?"});
    Log::write("Capture", "Writer fehlgeschlagen: " + error.message);
    if (onWriterFailed)
        onWriterFailed(error);
}

ScreenIntake::State ScreenIntake::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<ScreenIntake::State> ScreenIntake::finish() {
    std::lock_guard lock(mutex_);
    if (state_.finished)
        return std::nullopt;
    State before = state_;
    state_.finished = true;
    endRun(false);
    run_ = Outcome::written;
    return before;
}

} // namespace spulwerk
