// Cameras for recorder tests: devices and streams behind the CameraDevices and Camera
// interfaces, driven by the test instead of a device.
#pragma once

#include "platform/CameraDevices.h"
#include "support/FakeStreamFeed.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace spulwerk::test {

// A picture in one colour (premultiplied BGRA), for the camera to deliver.
inline BgraImage solid(int width, int height, uint32_t pixel) {
    BgraImage image(width, height);
    for (int y = 0; y < height; ++y)
        std::fill(image.view().pixels(y), image.view().pixels(y) + width, pixel);
    return image;
}

struct FakeCameraSize {
    int width = 0;
    int height = 0;
};

// What the test holds of one camera: the sizes it can deliver, and the frames and failures
// it feeds to the stream running on it (FakeStreamFeed says on which thread).
class FakeCameraFeed : public FakeStreamFeed<Camera::FrameHandler, Camera::ErrorHandler> {
public:
    FakeCameraFeed(CameraDeviceInfo info, FakeCameraSize current,
                   std::vector<FakeCameraSize> deliverable = {})
        : info_(std::move(info)), current_(current), deliverable_(std::move(deliverable)) {}

    const CameraDeviceInfo& info() const { return info_; }
    void failNextOpen(Error error) { openError_ = std::move(error); }

    // The size a camera opened by rule gets, as the real backend decides it.
    FakeCameraSize sizeFor(CameraSizeRule rule) const {
        if (rule == CameraSizeRule::preferHd) {
            for (FakeCameraSize hd : {FakeCameraSize{1920, 1080}, FakeCameraSize{1280, 720}})
                for (FakeCameraSize s : deliverable_)
                    if (s.width == hd.width && s.height == hd.height)
                        return hd;
        }
        return current_;
    }

    // False when no stream runs.
    bool deliver(BgraConstView image, double hostTime) {
        return deliverToStream([&](const Camera::FrameHandler& onFrame) {
            onFrame(CameraFrame{image, hostTime});
            return true;
        });
    }

private:
    friend class FakeCameraDevices;

    CameraDeviceInfo info_;
    FakeCameraSize current_;
    std::vector<FakeCameraSize> deliverable_;
    std::optional<Error> openError_; // used by FakeCameraDevices on the test's thread
};

class FakeCamera final : public Camera {
public:
    FakeCamera(std::shared_ptr<FakeCameraFeed> feed, FakeCameraSize size)
        : stream_(std::move(feed)), size_(size) {}
    ~FakeCamera() override { stop(); }

    int width() const override { return size_.width; }
    int height() const override { return size_.height; }
    std::string name() const override { return stream_.feed().info().name; }
    Result<void> start(const std::string& threadName, FrameHandler onFrame,
                       ErrorHandler onError) override {
        return stream_.start(
            Error{"Die Kamera „" + stream_.feed().info().path + "“ wurde bereits gestartet."},
            threadName, std::move(onFrame), std::move(onError));
    }
    void stop() override { stream_.stop(); }

private:
    FakeStream<FakeCameraFeed> stream_;
    FakeCameraSize size_;
};

// Cameras in the order they are added; the first is the default camera.
class FakeCameraDevices final : public CameraDevices {
public:
    std::shared_ptr<FakeCameraFeed> add(CameraDeviceInfo info, FakeCameraSize current,
                                        std::vector<FakeCameraSize> deliverable = {}) {
        auto feed =
            std::make_shared<FakeCameraFeed>(std::move(info), current, std::move(deliverable));
        feeds_.push_back(feed);
        return feed;
    }
    void setAuthorization(CameraAuthorization a) { authorization_ = a; }

    std::vector<CameraDeviceInfo> list() override {
        std::vector<CameraDeviceInfo> infos;
        for (const auto& feed : feeds_)
            infos.push_back(feed->info());
        return infos;
    }
    std::optional<CameraDeviceInfo> defaultCamera() override {
        if (feeds_.empty())
            return std::nullopt;
        return feeds_.front()->info();
    }
    CameraAuthorization authorization() override { return authorization_; }
    Result<std::unique_ptr<Camera>> open(const std::string& path, CameraSizeRule rule) override {
        for (const auto& feed : feeds_) {
            if (feed->info().path != path)
                continue;
            if (feed->openError_) {
                Error e = std::move(*feed->openError_);
                feed->openError_.reset();
                return e;
            }
            return std::unique_ptr<Camera>(std::make_unique<FakeCamera>(feed, feed->sizeFor(rule)));
        }
        return Error{"Die Kamera „" + path +
                     "“ lässt sich nicht öffnen: No such file or directory"};
    }

private:
    std::vector<std::shared_ptr<FakeCameraFeed>> feeds_;
    CameraAuthorization authorization_ = CameraAuthorization::granted;
};

} // namespace spulwerk::test
