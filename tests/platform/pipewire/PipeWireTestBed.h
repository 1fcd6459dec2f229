// A private PipeWire server for the capture's tests (its own runtime folder, session bus and
// WirePlumber, which links a consumer to the node it names, as on a desktop), and a video source
// on it that sends a picture only when told to, as a compositor's screen cast does.
#pragma once

#include "support/ChildProcess.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/raw.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk::test {

class PipeWireServer {
public:
    // Throws std::runtime_error naming the part that did not come up.
    PipeWireServer();
    ~PipeWireServer();
    PipeWireServer(const PipeWireServer&) = delete;
    PipeWireServer& operator=(const PipeWireServer&) = delete;

    // A new connection to the server, as the screen-cast portal hands one over.
    int connect() const;
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> pipewire_;
    std::unique_ptr<ChildProcess> wireplumber_;
};

// The source's picture number `counter` at (x, y) as the capture must show it (BGRA, opaque):
// blue tells the column, green the row, red the counter.
uint32_t sourcePixel(int x, int y, int counter);

struct SourceCursor {
    int x = 0, y = 0;               // position
    int hotspotX = 0, hotspotY = 0; // with the picture
    // A new picture of this size (RGBA, every pixel `rgba` as bytes R, G, B, A); 0: none new.
    int width = 0, height = 0;
    uint32_t rgba = 0;
};

// Threads: all calls from the test's thread.
class TestVideoSource {
public:
    // format: SPA_VIDEO_FORMAT_BGRx, _BGRA, _RGBx or _RGBA. Returns once its node exists.
    TestVideoSource(const PipeWireServer& server, uint32_t format, int width, int height,
                    bool cursorMetadata = false);
    ~TestVideoSource();

    uint32_t node() const { return node_; }

    // Sends picture `counter` (sourcePixel), with a crop region when given, and the cursor
    // metadata when given. The picture is sent again whenever the stream (re)starts.
    void send(int counter, std::optional<spa_region> crop = std::nullopt,
              std::optional<SourceCursor> cursor = std::nullopt);
    // Sends picture `counter` in a buffer whose chunk claims rows `stride` bytes apart from the
    // last `stride` × height bytes of the buffer on, as a faulty producer might.
    void sendWithStride(int counter, int stride);
    // A buffer with the cursor metadata only (its picture unchanged, as desktops send when
    // only the pointer moved).
    void sendCursorOnly(SourceCursor cursor);
    // Renegotiates another size; the current picture follows in it.
    void resize(int width, int height);
    // Ends the stream: its node goes away.
    void vanish();
    // Buffers sent so far.
    int sent();

private:
    struct Pending {
        bool picture = false;
        std::optional<SourceCursor> cursor;
        int claimedStride = 0; // 0: the real one
        int counter = 0;
        std::optional<spa_region> crop;
    };
    void trigger(Pending pending);
    void sendPending();
    void pushCurrentPicture();
    void fill(pw_buffer* buffer, const Pending& pending);
    void updateFormat();
    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                               const char* error);
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
    static void onProcess(void* data);

    const uint32_t format_;
    const bool cursorMetadata_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    spa_source* retry_ = nullptr;
    uint32_t node_ = SPA_ID_INVALID;

    // Under the loop's lock:
    int width_, height_;
    int counter_ = 0;
    std::optional<spa_region> crop_;
    std::vector<Pending> pending_;
    pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
    int sent_ = 0;
};

} // namespace spulwerk::test
