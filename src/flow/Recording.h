// One recording as the flow sees it, whichever recorder makes it: the screen recorder for
// displays, windows and regions, the device recorder for external capture devices.
#pragma once

#include "base/Result.h"
#include "capture/DeviceRecorder.h"
#include "capture/Recorder.h"
#include "platform/linux/LinuxPlatform.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace spulwerk {

// Threads: every call, and every callback, on the main thread (the Qt event loop). start()
// returns at once; the device recorder's blocking start runs on a thread of its own. Dropping
// a recording drops whatever it would still deliver.
class Recording {
public:
    enum class Kind { screen, device };

    // The live counters and the final statistics; a device recording has no dropped frames
    // and no pointer events.
    struct Stats {
        double duration = 0;
        int64_t framesWritten = 0;
        int64_t framesDropped = 0;
        int64_t pointerEvents = 0;
        bool operator==(const Stats&) const = default;
    };

    virtual ~Recording() = default;

    virtual Kind kind() const = 0;
    // Exactly once: the recorder runs, or why it could not start.
    virtual void start(std::function<void(Result<void>)> completion) = 0;
    // Exactly once: the finished files' statistics or why finishing failed.
    virtual void stop(std::function<void(Result<Stats>)> completion) = 0;
    virtual Stats snapshot() const = 0;
    // The capture ended by itself or the writer failed while recording.
    virtual void setStreamErrorHandler(std::function<void(const Error&)> handler) = 0;
    // The webcam's live picture; null without a webcam.
    virtual std::shared_ptr<WebcamPreview> webcamPreview() const = 0;
    virtual const std::filesystem::path& folder() const = 0;
    // The device's label; empty for a screen recording.
    virtual std::string deviceName() const = 0;

    static std::unique_ptr<Recording>
    screen(Recorder::Options options, std::filesystem::path folder, CaptureServices services);
    static std::unique_ptr<Recording> device(DeviceRecorder::Device device, bool microphone,
                                             bool webcam, std::filesystem::path folder,
                                             std::shared_ptr<CameraDevices> cameras,
                                             std::shared_ptr<AudioSources> sounds);
};

// Where the flow gets its recordings from: the desktop's services, or a test's.
class RecordingFactory {
public:
    virtual ~RecordingFactory() = default;
    virtual std::unique_ptr<Recording> screen(const Recorder::Options& options,
                                              const std::filesystem::path& folder) = 0;
    virtual std::unique_ptr<Recording> device(const DeviceRecorder::Device& device, bool microphone,
                                              bool webcam, const std::filesystem::path& folder) = 0;
    // A screen recording of a screen-cast session (Wayland): its picture, cursor and pointer
    // come from the session, which the recording keeps open until it is gone.
    virtual std::unique_ptr<Recording> screenCast(const Recorder::Options& options,
                                                  const std::filesystem::path& folder,
                                                  std::shared_ptr<ScreenCastSession> session) = 0;
};

// The desktop's recorders.
class PlatformRecordings final : public RecordingFactory {
public:
    explicit PlatformRecordings(LinuxPlatform platform) : platform_(std::move(platform)) {}
    std::unique_ptr<Recording> screen(const Recorder::Options& options,
                                      const std::filesystem::path& folder) override {
        return Recording::screen(options, folder, platform_.captureServices());
    }
    std::unique_ptr<Recording> device(const DeviceRecorder::Device& device, bool microphone,
                                      bool webcam, const std::filesystem::path& folder) override {
        return Recording::device(device, microphone, webcam, folder, platform_.cameras(),
                                 platform_.sounds());
    }
    std::unique_ptr<Recording> screenCast(const Recorder::Options& options,
                                          const std::filesystem::path& folder,
                                          std::shared_ptr<ScreenCastSession> session) override {
        return Recording::screen(options, folder, platform_.captureServices(session));
    }

private:
    LinuxPlatform platform_;
};

} // namespace spulwerk
