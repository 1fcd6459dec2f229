// A screen capture of a PipeWire screen-cast stream. The stream brings a picture only when
// something changed; the capture keeps the contract's fixed rhythm itself: each interval a
// complete frame when a new picture came since the last one, an idle frame otherwise.
#pragma once

#include "base/BgraImage.h"
#include "platform/ScreenCapture.h"
#include "platform/pipewire/StreamPicture.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_stream;
struct spa_pod;

namespace spulwerk::pipewire {

class PipeWireStream;

// Threads: start() and stop() from the owner's thread. PipeWire's own loop thread
// ("pw-" + the thread name) takes the buffers: it copies each new picture (cropped, in BGRA)
// into a frame of the capture's pool and gives the buffer straight back, so that the
// compositor never waits for the recording. The capture's thread (named by start()) hands the
// waiting frames on at the fixed rhythm, one per tick, with the frame itself as imageOwner.
class PipeWireScreenCapture : public ScreenCapture {
public:
    PipeWireScreenCapture(std::shared_ptr<PipeWireStream> cast, ScreenCaptureRequest request);
    ~PipeWireScreenCapture() override;

    Result<void> start(const std::string& threadName, FrameHandler onFrame,
                       ErrorHandler onError) override;
    void stop() override;

    // The stream ended (the desktop closed the cast, PipeWire failed): the error handler runs
    // once with `error` (a failure while starting makes start() fail with it). Any thread.
    void fail(const Error& error);

    // How long start() waits for the stream's first picture.
    static constexpr double kFirstPictureSeconds = 5.0;

private:
    struct Listeners;
    void run(std::string threadName);
    void tearDown();
    // The stream thread's callbacks.
    void onStateChanged(int state, const char* error);
    void onFormat(const spa_pod* param);
    void onProcess();
    void takePicture(const StreamPicture& picture, std::optional<PixelRect> crop);
    std::shared_ptr<BgraImage> freeFrame();

    const std::shared_ptr<PipeWireStream> cast_;
    const ScreenCaptureRequest request_;
    // The frames' size: set by start() before the stream runs, or from the stream's first
    // format on the loop thread when the request has none; fixed from then on.
    int width_ = 0;
    int height_ = 0;

    // Made by start() and destroyed by tearDown(), both on the owner's thread while the loop
    // is locked or stopped; the callbacks use them on the loop's thread.
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_stream* stream_ = nullptr;
    std::unique_ptr<Listeners> listeners_;
    bool attached_ = false;

    // The loop thread's own: the negotiated format and the frame pool (a frame is free when
    // only the pool holds it).
    bool nodeSeen_ = false; // the registry showed the cast's node
    int streamWidth_ = 0;
    int streamHeight_ = 0;
    PixelOrder order_ = PixelOrder::bgr;
    std::vector<std::shared_ptr<BgraImage>> pool_;

    // Set by start() before the capture thread runs and reset by stop() after it ended.
    FrameHandler onFrame_;
    ErrorHandler onError_;
    std::thread thread_; // owner's thread only

    std::mutex mutex_;
    std::condition_variable wake_;
    // All guarded by mutex_.
    std::deque<std::shared_ptr<BgraImage>> waiting_; // pictures not handed on yet, oldest first
    std::optional<Error> failure_;
    bool stopping_ = false;
};

} // namespace spulwerk::pipewire
