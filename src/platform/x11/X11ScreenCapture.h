// The capture stream on X11: a thread that takes a picture every frame interval when DAMAGE
// reports a change and reports an idle frame otherwise.
#pragma once

#include "platform/ScreenCapture.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace spulwerk::x11 {

class X11Grabber;

class X11ScreenCapture : public ScreenCapture {
public:
    // Connects when started; displayName empty means $DISPLAY.
    explicit X11ScreenCapture(ScreenCaptureRequest request, std::string displayName = {});
    ~X11ScreenCapture() override;

    Result<void> start(const std::string& threadName, FrameHandler onFrame,
                       ErrorHandler onError) override;
    void stop() override;

    // For the recorder's factory.
    static ScreenCaptureFactory factory(std::string displayName = {});

private:
    void run(std::unique_ptr<X11Grabber> grabber, std::string threadName);

    const ScreenCaptureRequest request_;
    const std::string displayName_;
    // Set by start() before the thread runs and reset by stop() after it has ended, so the
    // thread reads them without a lock.
    FrameHandler onFrame_;
    ErrorHandler onError_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false; // guarded by mutex_
    std::thread thread_;    // owner's thread only
};

} // namespace spulwerk::x11
