// Records an external capture device (a phone or tablet that presents its screen as a camera,
// a capture card) with its own sound, and on request the microphone and the webcam, into a
// recording folder with source.mov, capture.json (source kind "device") and an empty
// pointer.json.
#pragma once

#include "base/Deliver.h"
#include "base/Result.h"
#include "capture/JournalWriter.h"
#include "capture/WebcamRecorder.h"
#include "platform/AudioSources.h"
#include "platform/CameraDevices.h"
#include "recording/CaptureInfo.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk {

class MovieWriter;
class MovieWriterInput;

// Threads:
// - construct, start() and stop() on the owner's thread (the recording flow runs start() on a
//   background thread, since it blocks briefly on the camera and the sound server).
// - the picture arrives on the camera's thread and the device's sound on its capture thread,
//   both named "spulwerk.device"; the microphone on "spulwerk.device.mic". They only append.
// - stop()'s completion and every onStreamError call run on the main thread (the Qt event
//   loop) while the recorder exists, and are dropped once it is gone; the completion runs
//   exactly once. stop() may block its caller while the webcam movie is finished.
// - snapshot() from any thread.
class DeviceRecorder {
public:
    // An external device: a camera node other than the default camera, with the sound source
    // of the same USB device when there is one.
    struct Device {
        CameraDeviceInfo camera;
        std::optional<AudioSourceInfo> sound;
        std::string name; // the label the source list shows
        bool operator==(const Device&) const = default;
    };

    struct Stats {
        double duration = 0; // seconds
        int64_t framesWritten = 0;
        bool operator==(const Stats&) const = default;
    };

    using Completion = std::function<void(Result<Stats>)>;

    // The devices worth offering, in the cameras' order. `sounds` may be null (no sound
    // server): devices are then listed without sound.
    static std::vector<Device> availableDevices(CameraDevices& cameras, AudioSources* sounds);

    // Stores everything; touches nothing.
    DeviceRecorder(Device device, bool microphone, bool webcam, std::filesystem::path folder,
                   std::shared_ptr<CameraDevices> cameras, std::shared_ptr<AudioSources> sounds);
    ~DeviceRecorder();
    DeviceRecorder(const DeviceRecorder&) = delete;
    DeviceRecorder& operator=(const DeviceRecorder&) = delete;

    // Creates the folder, opens and starts the device's picture, its sound (when it has any
    // and it starts), the microphone (when asked and present; a missing one is no error) and
    // the webcam (a failure is logged and the recording goes on without it). The first
    // picture frame creates source.mov and fixes time zero. Failures: the folder's error,
    // the camera's own German message, "Das Gerät kann nicht aufgenommen werden.".
    Result<void> start();

    // Stops every capture and finishes the files. Failure "Vom Gerät kam kein einziges Bild.
    // Ist es eingeschaltet, entsperrt und liegt ein Videosignal an?" when no frame arrived; the
    // writer's error, or a metadata write error, otherwise. A second stop reports "Es lief keine
    // Aufnahme.".
    void stop(Completion completion);

    // Called on the main thread when the device's picture or sound, or the microphone, ends
    // by itself (the device was unplugged, the sound server went away), with the capture's
    // own error. The recorder does not stop itself; its owner decides.
    std::function<void(const Error&)> onStreamError;

    Stats snapshot() const;
    const std::string& deviceName() const { return device_.name; }
    const std::filesystem::path& folder() const { return folder_; }
    // The webcam's live picture, or null when no webcam is recorded.
    std::shared_ptr<WebcamPreview> webcamPreviewLayer() const;

    // For tests: the average bit rate of the video track for a w × h picture.
    static int64_t videoBitRate(int width, int height);

private:
    enum class Track { picture, deviceSound, microphone };
    void handleFrame(BgraConstView image, double hostTime);     // camera thread
    void handleAudio(Track track, const AudioChunk& chunk);     // capture threads
    Result<void> createWriter(int pixelWidth, int pixelHeight); // with mutex_ held
    CaptureInfo infoForPicture() const;                         // with mutex_ held
    bool openSessionIfNeeded(double hostTime);                  // with mutex_ held
    // Blocks until no capture handler runs any more; harmless for captures never started.
    void stopCaptures();
    void reportStreamError(const Error& error) const; // any thread

    const Device device_;
    const bool recordMicrophone_;
    const bool recordWebcam_;
    const std::filesystem::path folder_;
    const std::shared_ptr<CameraDevices> cameras_;
    const std::shared_ptr<AudioSources> sounds_;
    DeliveryLifetime lifetime_;
    const Deliver toOwner_; // the main thread, while this recorder exists

    // Owner's thread only.
    std::unique_ptr<Camera> camera_;
    std::unique_ptr<AudioCapture> deviceSound_;
    std::unique_ptr<AudioCapture> microphone_;
    int deviceSoundChannels_ = 0; // set before the captures start, then read-only
    int microphoneChannels_ = 0;
    std::unique_ptr<WebcamRecorder> webcamRecorder_;
    // Set by start() before the picture starts; the finish's completion keeps it until the
    // folder is complete.
    std::shared_ptr<JournalWriter> journal_;
    bool started_ = false;
    bool stopped_ = false;

    // Set once the writer's session is open, so the sound threads can skip their chunks
    // before that without taking the lock.
    std::atomic<bool> sessionOpen_ = false;

    mutable std::mutex mutex_; // guards every field below
    std::unique_ptr<MovieWriter> writer_;
    MovieWriterInput* videoInput_ = nullptr; // owned by writer_
    MovieWriterInput* deviceAudioInput_ = nullptr;
    MovieWriterInput* micInput_ = nullptr;
    bool writerFailed_ = false;
    bool sessionStarted_ = false;
    double t0Host_ = 0;
    double lastPts_ = 0;
    int64_t framesWritten_ = 0;
    int pixelWidth_ = 0;
    int pixelHeight_ = 0;
};

} // namespace spulwerk
