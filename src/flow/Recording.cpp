#include "flow/Recording.h"

#include <QObject>
#include <QPointer>

#include <thread>

namespace spulwerk {

namespace {

Recording::Stats statsOf(const Recorder::Stats& stats) {
    return {stats.duration, stats.framesWritten, stats.framesDropped, stats.pointerEvents};
}

Recording::Stats statsOf(const DeviceRecorder::Stats& stats) {
    return {stats.duration, stats.framesWritten, 0, 0};
}

template <typename T>
std::function<void(Result<typename T::Stats>)>
convertingCompletion(std::function<void(Result<Recording::Stats>)> completion) {
    return [completion = std::move(completion)](Result<typename T::Stats> result) {
        if (!result)
            completion(result.error());
        else
            completion(statsOf(result.value()));
    };
}

class ScreenRecording final : public Recording {
public:
    ScreenRecording(Recorder::Options options, std::filesystem::path folder,
                    CaptureServices services)
        : recorder_(std::move(options), std::move(folder), std::move(services)) {}

    Kind kind() const override { return Kind::screen; }
    // The screen recorder starts on the main thread and blocks only until the capture runs;
    // the answer still goes through the event loop, as the device's does.
    void start(std::function<void(Result<void>)> completion) override {
        Result<void> started = recorder_.start();
        QMetaObject::invokeMethod(
            &context_, [completion = std::move(completion), started] { completion(started); },
            Qt::QueuedConnection);
    }
    void stop(std::function<void(Result<Stats>)> completion) override {
        recorder_.stop(convertingCompletion<Recorder>(std::move(completion)));
    }
    Stats snapshot() const override { return statsOf(recorder_.snapshot()); }
    void setStreamErrorHandler(std::function<void(const Error&)> handler) override {
        recorder_.onStreamError = std::move(handler);
    }
    std::shared_ptr<WebcamPreview> webcamPreview() const override {
        return recorder_.webcamPreviewLayer();
    }
    const std::filesystem::path& folder() const override { return recorder_.folder(); }
    std::string deviceName() const override { return {}; }

private:
    Recorder recorder_;
    QObject context_; // queued answers die with us
};

class DeviceRecording final : public Recording {
public:
    DeviceRecording(DeviceRecorder::Device device, bool microphone, bool webcam,
                    std::filesystem::path folder, std::shared_ptr<CameraDevices> cameras,
                    std::shared_ptr<AudioSources> sounds)
        : recorder_(std::move(device), microphone, webcam, std::move(folder), std::move(cameras),
                    std::move(sounds)) {}

    ~DeviceRecording() override {
        if (starter_.joinable())
            starter_.join();
    }

    Kind kind() const override { return Kind::device; }
    void start(std::function<void(Result<void>)> completion) override {
        QPointer<QObject> context(&context_);
        starter_ = std::thread([this, context, completion = std::move(completion)] {
            Result<void> started = recorder_.start();
            QMetaObject::invokeMethod(
                context.data(), [completion, started] { completion(started); },
                Qt::QueuedConnection);
        });
    }
    void stop(std::function<void(Result<Stats>)> completion) override {
        if (starter_.joinable())
            starter_.join();
        recorder_.stop(convertingCompletion<DeviceRecorder>(std::move(completion)));
    }
    Stats snapshot() const override { return statsOf(recorder_.snapshot()); }
    void setStreamErrorHandler(std::function<void(const Error&)> handler) override {
        recorder_.onStreamError = std::move(handler);
    }
    std::shared_ptr<WebcamPreview> webcamPreview() const override {
        return recorder_.webcamPreviewLayer();
    }
    const std::filesystem::path& folder() const override { return recorder_.folder(); }
    std::string deviceName() const override { return recorder_.deviceName(); }

private:
    DeviceRecorder recorder_;
    QObject context_;
    std::thread starter_;
};

} // namespace

std::unique_ptr<Recording> Recording::screen(Recorder::Options options,
                                             std::filesystem::path folder,
                                             CaptureServices services) {
    return std::make_unique<ScreenRecording>(std::move(options), std::move(folder),
                                             std::move(services));
}

std::unique_ptr<Recording> Recording::device(DeviceRecorder::Device device, bool microphone,
                                             bool webcam, std::filesystem::path folder,
                                             std::shared_ptr<CameraDevices> cameras,
                                             std::shared_ptr<AudioSources> sounds) {
    return std::make_unique<DeviceRecording>(std::move(device), microphone, webcam,
                                             std::move(folder), std::move(cameras),
                                             std::move(sounds));
}

} // namespace spulwerk
