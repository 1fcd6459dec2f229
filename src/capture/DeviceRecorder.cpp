// The device recorder: an external capture device's picture and sound, the microphone and the
// webcam into a recording folder; the first picture frame creates the movie and fixes time
// zero, since the device's size is known only then.
#include "capture/DeviceRecorder.h"

#include "base/HostClock.h"
#include "base/Log.h"
#include "base/MainThread.h"
#include "base/NumberFormat.h"
#include "base/SystemErrorText.h"
#include "capture/RecorderMovie.h"
#include "capture/ScreenIntake.h"
#include "media/MovieWriter.h"
#include "recording/CaptureInfo.h"
#include "recording/CaptureJournal.h"
#include "recording/PointerTrack.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <system_error>

namespace spulwerk {

namespace {

const char* const kNoFrameMessage = "Vom Gerät kam kein einziges Bild. Ist es eingeschaltet, "
                                    "entsperrt und liegt ein Videosignal an?";
const char* const kNotRunningMessage = "Es lief keine Aufnahme.";

const char* flag(bool value) {
    return value ? "true" : "false";
}

} // namespace

std::vector<DeviceRecorder::Device> DeviceRecorder::availableDevices(CameraDevices& cameras,
                                                                     AudioSources* sounds) {
    std::vector<CameraDeviceInfo> nodes = cameras.list();
    std::optional<CameraDeviceInfo> webcam = cameras.defaultCamera();
    std::vector<AudioSourceInfo> sources;
    if (sounds) {
        Result<std::vector<AudioSourceInfo>> listed = sounds->list();
        if (listed)
            sources = listed.value();
    }
    std::vector<Device> devices;
    for (const CameraDeviceInfo& node : nodes) {
        // The default camera is the webcam, not a device to record on its own.
        if (webcam && node.path == webcam->path)
            continue;
        Device device;
        device.camera = node;
        device.name = node.name.empty() ? node.path : node.name;
        if (!node.usbDevice.empty()) {
            auto sound = std::find_if(sources.begin(), sources.end(), [&](const auto& source) {
                return !source.isMonitor && source.usbDevice == node.usbDevice;
            });
            if (sound != sources.end())
                device.sound = *sound;
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

int64_t DeviceRecorder::videoBitRate(int width, int height) {
    const auto byPixels = static_cast<int64_t>(static_cast<double>(width) * height * 60.0 * 0.08);
    return std::max<int64_t>(byPixels, 8'000'000);
}

DeviceRecorder::DeviceRecorder(Device device, bool microphone, bool webcam,
                               std::filesystem::path folder, std::shared_ptr<CameraDevices> cameras,
                               std::shared_ptr<AudioSources> sounds)
    : device_(std::move(device)), recordMicrophone_(microphone), recordWebcam_(webcam),
      folder_(std::move(folder)), cameras_(std::move(cameras)), sounds_(std::move(sounds)),
      toOwner_(mainThreadDeliver().whileAlive(lifetime_.weak())) {}

DeviceRecorder::~DeviceRecorder() {
    // The capture threads call into this object; they end before its fields do.
    stopCaptures();
}

void DeviceRecorder::stopCaptures() {
    if (camera_)
        camera_->stop();
    if (deviceSound_)
        deviceSound_->stop();
    if (microphone_)
        microphone_->stop();
}

Result<void> DeviceRecorder::start() {
    if (started_)
        return Error{"Die Geräteaufnahme wurde bereits gestartet."};
    started_ = true;

    std::error_code folderError;
    std::filesystem::create_directories(folder_, folderError);
    if (folderError)
        return Error{systemErrorText(folderError.value())};
    if (!cameras_)
        return Error{"Das Gerät kann nicht aufgenommen werden."};
    Result<std::unique_ptr<Camera>> opened =
        cameras_->open(device_.camera.path, CameraSizeRule::deviceFormat);
    if (!opened)
        return opened.error();
    std::unique_ptr<Camera> camera = std::move(opened).value();
    if (camera->width() < 2 || camera->height() < 2)
        return Error{"Das Gerät kann nicht aufgenommen werden."};

    // The sound captures start before the picture, so their channel counts are fixed before
    // the first frame creates the writer on the camera's thread. Their chunks are ignored
    // until then.
    // A sound that cannot start is no reason to fail: the recording goes on without it.
    auto startSound = [this](AudioSourceRequest request, const char* threadName, Track track,
                             const char* lostText, std::unique_ptr<AudioCapture>& slot,
                             int& channels) {
        std::unique_ptr<AudioCapture> capture = sounds_->makeCapture(request);
        Result<void> started = capture->start(
            threadName, [this, track](const AudioChunk& chunk) { handleAudio(track, chunk); },
            [this, lostText](const Error& error) {
                Log::write("Device", std::string(lostText) + error.message);
                reportStreamError(error);
            });
        if (started) {
            channels = capture->channels();
            slot = std::move(capture);
        }
    };
    if (device_.sound && sounds_)
        startSound({AudioSourceKind::named, device_.sound->name, 2}, "spulwerk.device",
                   Track::deviceSound, "Geräteton abgebrochen: ", deviceSound_,
                   deviceSoundChannels_);
    if (recordMicrophone_ && sounds_)
        startSound({AudioSourceKind::microphone, "", 1}, "spulwerk.device.mic", Track::microphone,
                   "Mikrofon abgebrochen: ", microphone_, microphoneChannels_);
    if (recordWebcam_) {
        auto webcam = std::make_unique<WebcamRecorder>(cameras_);
        Result<void> started = webcam->start(folder_);
        if (started)
            webcamRecorder_ = std::move(webcam);
        else
            Log::write("Webcam", "Start fehlgeschlagen: " + started.error().message);
    }

    // What comes with the first picture goes to the journal at once, so that a recording
    // cut short can be completed from its folder.
    auto journal = JournalWriter::create(folder_);
    if (!journal) {
        stopCaptures();
        if (webcamRecorder_)
            webcamRecorder_->stop();
        webcamRecorder_.reset();
        return Error{"Das Journal der Aufnahme kann nicht angelegt werden (" +
                     journal.error().message + ")"};
    }
    journal_ = std::move(journal).value();

    camera_ = std::move(camera);
    Result<void> streaming = camera_->start(
        "spulwerk.device",
        [this](const CameraFrame& frame) { handleFrame(frame.image, frame.hostTime); },
        [this](const Error& error) {
            Log::write("Device", "Gerät abgebrochen: " + error.message);
            reportStreamError(error);
        });
    if (!streaming) {
        journal_->remove();
        journal_.reset();
        camera_.reset();
        stopCaptures();
        if (webcamRecorder_)
            webcamRecorder_->stop();
        webcamRecorder_.reset();
        return streaming.error();
    }
    Log::write("Device", "gestartet: " + device_.name + ", warte auf erstes Bild, Geräteton=" +
                             flag(deviceSound_ != nullptr) + " Mikro=" + flag(recordMicrophone_));
    return {};
}

Result<void> DeviceRecorder::createWriter(int pixelWidth, int pixelHeight) {
    Result<std::unique_ptr<MovieWriter>> created =
        createRecorderMovie(folder_ / ScreenIntake::fileName);
    if (!created)
        return created.error();
    std::unique_ptr<MovieWriter> writer = std::move(created).value();

    // No key-frame interval is asked for: the encoder's default applies.
    VideoSettings video = recorderVideoSettings(pixelWidth, pixelHeight, 60,
                                                videoBitRate(pixelWidth, pixelHeight), 0);
    Result<MovieWriterInput*> videoInput = writer->addVideoInput(video, DataTiming::realTime);
    if (!videoInput)
        return Error{"Die Videospur konnte nicht angelegt werden."};
    // A sound track that cannot be added is left out: the recording goes on without it.
    auto addSound = [&writer](int trackChannels, int captureChannels) -> MovieWriterInput* {
        Result<MovieWriterInput*> input = writer->addAudioInput(
            ScreenIntake::audioSettings(trackChannels),
            PcmFormat{kAudioCaptureSampleRate, captureChannels, SampleFormat::float32},
            DataTiming::realTime);
        return input ? input.value() : nullptr;
    };
    MovieWriterInput* deviceAudio = deviceSound_ ? addSound(2, deviceSoundChannels_) : nullptr;
    MovieWriterInput* mic = microphone_ ? addSound(1, microphoneChannels_) : nullptr;
    if (!writer->startWriting()) {
        std::optional<Error> error = writer->error();
        return error ? *error : Error{"Die Aufnahmedatei konnte nicht geöffnet werden."};
    }
    Log::write("Device", "Encoder: " + chooseRecorderVideoEncoder().logText);
    writer_ = std::move(writer);
    videoInput_ = videoInput.value();
    deviceAudioInput_ = deviceAudio;
    micInput_ = mic;
    return {};
}

bool DeviceRecorder::openSessionIfNeeded(double hostTime) {
    if (sessionStarted_)
        return true;
    if (!writer_ || writer_->status() != WriterStatus::writing)
        return false;
    writer_->startSession(MediaTime::fromSeconds(hostTime));
    sessionStarted_ = true;
    t0Host_ = hostTime;
    lastPts_ = hostTime;
    Log::write("Device", "Zeitbasis: Host-Uhr " + fixedDecimal(hostTime, 3) + " s");
    journal_->append(CaptureJournal::timeBaseLine({hostTime, hostTime}));
    sessionOpen_.store(true, std::memory_order_release);
    return true;
}

void DeviceRecorder::handleFrame(BgraConstView image, double hostTime) {
    if (image.isEmpty())
        return;
    MovieWriterInput* input = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (writerFailed_)
            return;
        if (!writer_) {
            pixelWidth_ = image.width & ~1;
            pixelHeight_ = image.height & ~1;
            Result<void> created = createWriter(pixelWidth_, pixelHeight_);
            if (!created) {
                writerFailed_ = true;
                Log::write("Device", "Writer-Anlage fehlgeschlagen: " + created.error().message);
                return;
            }
            Log::write("Device", "Writer angelegt: " + std::to_string(pixelWidth_) + "\u00d7" +
                                     std::to_string(pixelHeight_));
            // capture.json as far as the first picture tells it.
            journal_->writeFile(CaptureInfo::fileName, infoForPicture().encode());
        }
        if (!openSessionIfNeeded(hostTime))
            return;
        input = videoInput_;
    }
    // Appended outside the lock; a frame the encoder is not ready for is dropped, uncounted.
    if (!input->isReadyForMoreMediaData())
        return;
    if (!input->appendPixels(image, MediaTime::fromSeconds(hostTime)))
        return;
    std::lock_guard lock(mutex_);
    ++framesWritten_;
    lastPts_ = std::max(lastPts_, hostTime);
}

void DeviceRecorder::handleAudio(Track track, const AudioChunk& chunk) {
    // Only the picture creates the writer; sound before it is of no use.
    if (!sessionOpen_.load(std::memory_order_acquire))
        return;
    MovieWriterInput* input = nullptr;
    {
        std::lock_guard lock(mutex_);
        input = track == Track::deviceSound ? deviceAudioInput_ : micInput_;
    }
    if (!input || !input->isReadyForMoreMediaData())
        return;
    if (!input->appendPcm(chunk.samples, chunk.frames, MediaTime::fromSeconds(chunk.hostTime)))
        return;
    const double end = chunk.hostTime;
    std::lock_guard lock(mutex_);
    lastPts_ = std::max(lastPts_, end);
}

DeviceRecorder::Stats DeviceRecorder::snapshot() const {
    std::lock_guard lock(mutex_);
    Stats stats;
    stats.duration = sessionStarted_ ? hostClockSeconds() - t0Host_ : 0;
    stats.framesWritten = framesWritten_;
    return stats;
}

std::shared_ptr<WebcamPreview> DeviceRecorder::webcamPreviewLayer() const {
    return webcamRecorder_ ? webcamRecorder_->previewLayer() : nullptr;
}

void DeviceRecorder::reportStreamError(const Error& error) const {
    toOwner_([this, error] {
        if (onStreamError)
            onStreamError(error);
    });
}

void DeviceRecorder::stop(Completion completion) {
    if (!started_ || stopped_) {
        toOwner_([completion] { completion(Error{kNotRunningMessage}); });
        return;
    }
    stopped_ = true;
    // After this no handler runs again, so the fields below are ours alone.
    stopCaptures();

    bool sessionStarted = false;
    double t0 = 0;
    double lastPts = 0;
    int64_t framesWritten = 0;
    {
        std::lock_guard lock(mutex_);
        sessionStarted = sessionStarted_;
        t0 = t0Host_;
        lastPts = lastPts_;
        framesWritten = framesWritten_;
    }
    if (!writer_ || !sessionStarted) {
        if (writer_)
            writer_->cancelWriting();
        if (webcamRecorder_)
            webcamRecorder_->stop();
        webcamRecorder_.reset();
        if (journal_) { // nothing recorded: no metadata either
            journal_->remove();
            std::error_code ignored;
            std::filesystem::remove(folder_ / CaptureInfo::fileName, ignored);
        }
        toOwner_([completion] { completion(Error{kNoFrameMessage}); });
        return;
    }

    const double endTime = std::max(hostClockSeconds(), lastPts);
    for (MovieWriterInput* input : {videoInput_, deviceAudioInput_, micInput_})
        if (input)
            input->markAsFinished();
    writer_->endSession(MediaTime::fromSeconds(endTime));

    std::optional<double> webcamStart;
    if (webcamRecorder_)
        webcamStart = webcamRecorder_->stop();
    webcamRecorder_.reset();

    // Everything the completion needs is copied: it runs on the writer's thread and must not
    // reach into a recorder that its owner may already be dropping.
    CaptureInfo info = infoForPicture();
    info.t0HostClock = t0;
    info.t0MediaTime = t0;
    info.duration = endTime - t0;
    info.framesWritten = framesWritten;
    if (webcamStart) {
        info.webcamFile = WebcamRecorder::fileName;
        info.webcamOffset = *webcamStart - t0;
    }

    MovieWriter* writer = writer_.get();
    writer->finishWriting(
        [writer, info, folder = folder_, completion, toOwner = toOwner_, journal = journal_] {
            if (writer->status() != WriterStatus::completed) {
                std::optional<Error> error = writer->error();
                Error failure =
                    error ? *error : Error{"Die Aufnahme konnte nicht abgeschlossen werden."};
                toOwner([completion, failure] { completion(failure); });
                return;
            }
            try {
                PointerTrack track;
                track.save(folder);
                info.save(folder);
                journal->remove();
            } catch (const std::exception& error) {
                toOwner([completion, failure = Error{error.what()}] { completion(failure); });
                return;
            }
            Log::write("Device", "fertig: " + fixedDecimal(info.duration, 1) + " s, " +
                                     std::to_string(info.framesWritten) + " Bilder");
            Stats stats{info.duration, info.framesWritten};
            toOwner([completion, stats] { completion(stats); });
        });
}

CaptureInfo DeviceRecorder::infoForPicture() const {
    CaptureInfo info;
    info.createdAt = CaptureInfo::createdAtNow();
    info.displayWidth = pixelWidth_;
    info.displayHeight = pixelHeight_;
    info.contentWidth = pixelWidth_;
    info.contentHeight = pixelHeight_;
    info.pointPixelScale = 1.0;
    info.pixelWidth = pixelWidth_;
    info.pixelHeight = pixelHeight_;
    info.fps = 60;
    info.systemAudio = deviceAudioInput_ != nullptr;
    info.microphone = micInput_ != nullptr;
    info.sourceKind = "device";
    info.windowTitle = device_.name;
    return info;
}

} // namespace spulwerk
