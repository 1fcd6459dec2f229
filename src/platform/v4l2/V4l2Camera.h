// One V4L2 capture node streaming into memory-mapped buffers, converted by libv4l2 to BGR24
// and by us to BGRA, on a thread of its own.
#pragma once

#include "platform/Camera.h"
#include "platform/CameraDevices.h"
#include "platform/v4l2/V4l2Handles.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace spulwerk {

class V4l2Camera final : public Camera {
public:
    // Opens and configures the node (size by rule, BGR24, four mmap buffers). Errors are
    // German and name the device.
    static Result<std::unique_ptr<Camera>> open(const std::string& path, CameraSizeRule rule);

    ~V4l2Camera() override;

    int width() const override { return width_; }
    int height() const override { return height_; }
    std::string name() const override { return name_; }
    Result<void> start(const std::string& threadName, FrameHandler onFrame,
                       ErrorHandler onError) override;
    void stop() override;

private:
    V4l2Camera() = default;
    void run(std::string threadName);
    // On the streaming thread: false when streaming has ended.
    bool captureOne();

    std::string path_;
    std::string name_;
    int width_ = 0;
    int height_ = 0;
    int bytesPerLine_ = 0;
    v4l2::DeviceFd fd_;
    std::vector<v4l2::MappedBuffer> buffers_;

    std::mutex lifecycle_; // serialises start() and stop()
    bool started_ = false;
    bool streaming_ = false;
    int wakeFd_ = -1; // eventfd: stop() wakes the streaming thread's poll with it
    std::thread thread_;
    // Used only on the streaming thread while it runs.
    FrameHandler onFrame_;
    ErrorHandler onError_;
    BgraImage image_;
};

} // namespace spulwerk
