// The private PipeWire server and the test video source.
#include "PipeWireTestBed.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace spulwerk::test {

namespace {

using Clock = std::chrono::steady_clock;

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

int connectSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void waitUntil(const std::function<bool()>& ready, const std::string& what, ChildProcess& child,
               const std::string& logFile) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (!child.running())
            throw std::runtime_error(what + " ended, see " + logFile);
        if (Clock::now() > deadline)
            throw std::runtime_error(what + " did not come up, see " + logFile);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Whether the session manager is ready: it exports its own objects over a second connection.
bool sessionManagerReady(const std::string& runtime) {
    const std::string command = "XDG_RUNTIME_DIR=" + runtime + " pw-dump -N 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    std::string output;
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, n);
    pclose(pipe);
    return output.find("\"application.name\": \"WirePlumber [export]\"") != std::string::npos;
}

int strideOf(int width) {
    return width * 4;
}

} // namespace

PipeWireServer::PipeWireServer() {
    char pattern[] = "/tmp/spulwerk-pipewire-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    std::filesystem::create_directories(folder_ + "/config");
    std::filesystem::create_directories(folder_ + "/state");
    const std::string bus = "unix:path=" + folder_ + "/bus";
    // A bus that starts nothing: WirePlumber needs one to run, and nothing of the machine's
    // session may answer on it.
    writeFile(folder_ + "/bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>" +
                  bus +
                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                  "<allow own=\"*\"/></policy></busconfig>\n");
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + folder_,
                                          "XDG_CONFIG_HOME=" + folder_ + "/config",
                                          "XDG_STATE_HOME=" + folder_ + "/state",
                                          "DBUS_SESSION_BUS_ADDRESS=" + bus,
                                          "PIPEWIRE_REMOTE",
                                          "DISPLAY",
                                          "WAYLAND_DISPLAY"};
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + folder_ + "/bus.conf",
                                 "--nofork", "--nopidfile", "--print-address=1"},
        true, env, folder_ + "/bus.log");
    if (bus_->readLine(10).empty())
        throw std::runtime_error("the session bus did not come up, see " + folder_ + "/bus.log");
    pipewire_ = std::make_unique<ChildProcess>(std::vector<std::string>{"pipewire"}, false, env,
                                               folder_ + "/pipewire.log");
    waitUntil(
        [&] {
            int fd = connectSocket(folder_ + "/pipewire-0");
            if (fd >= 0)
                close(fd);
            return fd >= 0;
        },
        "pipewire", *pipewire_, folder_ + "/pipewire.log");
    wireplumber_ = std::make_unique<ChildProcess>(std::vector<std::string>{"wireplumber"}, false,
                                                  env, folder_ + "/wireplumber.log");
    waitUntil([&] { return sessionManagerReady(folder_); }, "wireplumber", *wireplumber_,
              folder_ + "/wireplumber.log");
}

PipeWireServer::~PipeWireServer() {
    wireplumber_.reset();
    pipewire_.reset();
    bus_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

int PipeWireServer::connect() const {
    return connectSocket(folder_ + "/pipewire-0");
}

uint32_t sourcePixel(int x, int y, int counter) {
    return 0xff000000u | uint32_t(counter & 0xff) << 16 | uint32_t(y & 0xff) << 8 |
           uint32_t(x & 0xff);
}

TestVideoSource::TestVideoSource(const PipeWireServer& server, uint32_t format, int width,
                                 int height, bool cursorMetadata)
    : format_(format), cursorMetadata_(cursorMetadata), width_(width), height_(height) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("test-source", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    pw_thread_loop_start(loop_);
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect_fd(context_, server.connect(), nullptr, 0);
    if (!core_) {
        pw_thread_loop_unlock(loop_);
        throw std::runtime_error("the test source cannot connect");
    }
    stream_ = pw_stream_new(core_, "spulwerk-test-source",
                            pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME,
                                              "spulwerk-test-source", nullptr));
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = &TestVideoSource::onStateChanged;
        e.param_changed = &TestVideoSource::onParamChanged;
        e.process = &TestVideoSource::onProcess;
        e.add_buffer = [](void* data, pw_buffer*) {
            auto* self = static_cast<TestVideoSource*>(data);
            // New buffers (a new consumer or size): the current picture in them, as a
            // compositor draws one for a new consumer.
            self->pushCurrentPicture();
        };
        return e;
    }();
    pw_stream_add_listener(stream_, &listener_, &events, this);
    // The source drives its graph like a display's refresh: every 5 ms a cycle, which carries
    // the next waiting picture when there is one.
    retry_ = pw_loop_add_timer(
        pw_thread_loop_get_loop(loop_),
        [](void* data, uint64_t) {
            auto* self = static_cast<TestVideoSource*>(data);
            if (self->stream_ && self->state_ == PW_STREAM_STATE_STREAMING) {
                self->sendPending();
                pw_stream_trigger_process(self->stream_);
            }
        },
        this);
    timespec interval{0, 5'000'000};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), retry_, &interval, &interval, false);
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_rectangle size = SPA_RECTANGLE(uint32_t(width_), uint32_t(height_));
    spa_fraction rate = SPA_FRACTION(0, 1);
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format_),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)))};
    pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
                      1);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (state_ != PW_STREAM_STATE_PAUSED && state_ != PW_STREAM_STATE_STREAMING &&
           Clock::now() < deadline) {
        timespec until{};
        pw_thread_loop_get_time(loop_, &until, 100 * SPA_NSEC_PER_MSEC);
        pw_thread_loop_timed_wait_full(loop_, &until);
    }
    node_ = pw_stream_get_node_id(stream_);
    pw_thread_loop_unlock(loop_);
    if (node_ == SPA_ID_INVALID)
        throw std::runtime_error("the test source made no node");
}

TestVideoSource::~TestVideoSource() {
    vanish();
    pw_thread_loop_stop(loop_);
    if (core_)
        pw_core_disconnect(core_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
}

void TestVideoSource::vanish() {
    pw_thread_loop_lock(loop_);
    if (retry_) {
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), retry_);
        retry_ = nullptr;
    }
    if (stream_) {
        spa_hook_remove(&listener_);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
    pw_thread_loop_unlock(loop_);
}

void TestVideoSource::send(int counter, std::optional<spa_region> crop,
                           std::optional<SourceCursor> cursor) {
    pw_thread_loop_lock(loop_);
    counter_ = counter;
    crop_ = crop;
    pw_thread_loop_unlock(loop_);
    trigger({true, cursor, 0, counter, crop});
}

void TestVideoSource::sendWithStride(int counter, int stride) {
    pw_thread_loop_lock(loop_);
    counter_ = counter;
    crop_.reset();
    pw_thread_loop_unlock(loop_);
    trigger({true, std::nullopt, stride, counter, std::nullopt});
}

void TestVideoSource::sendCursorOnly(SourceCursor cursor) {
    trigger({false, cursor, 0, 0, std::nullopt});
}

int TestVideoSource::sent() {
    pw_thread_loop_lock(loop_);
    const int sent = sent_;
    pw_thread_loop_unlock(loop_);
    return sent;
}

void TestVideoSource::trigger(Pending pending) {
    pw_thread_loop_lock(loop_);
    pending_.push_back(pending);
    pw_thread_loop_unlock(loop_);
}

void TestVideoSource::resize(int width, int height) {
    pw_thread_loop_lock(loop_);
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_rectangle size = SPA_RECTANGLE(uint32_t(width), uint32_t(height));
    spa_fraction rate = SPA_FRACTION(0, 1);
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format_),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)))};
    pw_stream_update_params(stream_, params, 1);
    pw_thread_loop_unlock(loop_);
}

void TestVideoSource::onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                                     const char*) {
    auto* self = static_cast<TestVideoSource*>(data);
    self->state_ = state;
    // A (re)started stream gets the current picture, as a compositor sends one to a new
    // consumer.
    if (state == PW_STREAM_STATE_STREAMING)
        self->pushCurrentPicture();
    pw_thread_loop_signal(self->loop_, false);
}

void TestVideoSource::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<TestVideoSource*>(data);
    if (id != SPA_PARAM_Format || !param)
        return;
    spa_video_info_raw format{};
    spa_format_video_raw_parse(param, &format);
    self->width_ = int(format.size.width);
    self->height_ = int(format.size.height);
    // The current picture again, in the new size, as a compositor draws one after a change.
    self->pushCurrentPicture();
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const int stride = strideOf(self->width_);
    const spa_pod* params[4];
    uint32_t count = 0;
    params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * self->height_), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
    params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    if (self->cursorMetadata_)
        params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_Int(int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + 64 * 64 * 4)));
    pw_stream_update_params(self->stream_, params, count);
}

void TestVideoSource::onProcess(void*) {
    // The clock's timer queues the buffers.
}

void TestVideoSource::pushCurrentPicture() {
    // Once is enough while it still waits.
    if (pending_.empty() || !pending_.back().picture || pending_.back().cursor)
        pending_.push_back({true, std::nullopt, 0, counter_, crop_});
}

void TestVideoSource::sendPending() {
    // One buffer per cycle, filled and queued before the cycle runs, as a compositor sends at
    // most one picture per refresh.
    if (pending_.empty())
        return;
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (!buffer)
        return;
    fill(buffer, pending_.front());
    pending_.erase(pending_.begin());
    pw_stream_queue_buffer(stream_, buffer);
    ++sent_;
}

void TestVideoSource::fill(pw_buffer* pwBuffer, const Pending& pending) {
    TestVideoSource* self = this;
    spa_buffer* buffer = pwBuffer->buffer;
    spa_data& plane = buffer->datas[0];
    const int width = self->width_, height = self->height_, stride = strideOf(width);
    const bool rgb =
        self->format_ == SPA_VIDEO_FORMAT_RGBx || self->format_ == SPA_VIDEO_FORMAT_RGBA;
    if (pending.picture && plane.data && plane.maxsize >= uint32_t(stride) * uint32_t(height)) {
        auto* pixels = static_cast<uint8_t*>(plane.data);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t bgra = sourcePixel(x, y, pending.counter);
                uint8_t* p = pixels + y * stride + x * 4;
                const uint8_t b = bgra & 0xff, g = (bgra >> 8) & 0xff, r = (bgra >> 16) & 0xff;
                p[0] = rgb ? r : b;
                p[1] = g;
                p[2] = rgb ? b : r;
                // The x orders leave the fourth byte undefined: the capture must not read it.
                const bool padded = self->format_ == SPA_VIDEO_FORMAT_BGRx ||
                                    self->format_ == SPA_VIDEO_FORMAT_RGBx;
                p[3] = padded ? 0x5a : 0xff;
            }
        plane.chunk->offset = 0;
        plane.chunk->stride = stride;
        if (pending.claimedStride != 0) {
            plane.chunk->stride = pending.claimedStride;
            plane.chunk->offset = plane.maxsize - uint32_t(pending.claimedStride * height);
        }
        plane.chunk->size = uint32_t(stride) * uint32_t(height);
    } else {
        plane.chunk->size = 0;
    }
    if (auto* crop = static_cast<spa_meta_region*>(
            spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)))) {
        if (pending.crop)
            *crop = spa_meta_region{*pending.crop};
        else
            *crop = spa_meta_region{};
    }
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        *header = spa_meta_header{};
        header->seq = uint64_t(self->sent_);
    }
    for (uint32_t i = 0; i < buffer->n_metas; ++i) {
        spa_meta& meta = buffer->metas[i];
        if (meta.type != SPA_META_Cursor || meta.size < sizeof(spa_meta_cursor))
            continue;
        auto* cursor = static_cast<spa_meta_cursor*>(meta.data);
        *cursor = spa_meta_cursor{};
        if (!pending.cursor)
            break;
        const SourceCursor& c = *pending.cursor;
        cursor->id = 1;
        cursor->position = SPA_POINT(c.x, c.y);
        cursor->hotspot = SPA_POINT(c.hotspotX, c.hotspotY);
        const size_t bitmapBytes = sizeof(spa_meta_bitmap) + size_t(c.width) * size_t(c.height) * 4;
        if (c.width > 0 && sizeof(spa_meta_cursor) + bitmapBytes <= meta.size) {
            cursor->bitmap_offset = sizeof(spa_meta_cursor);
            auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
            bitmap->format = SPA_VIDEO_FORMAT_RGBA;
            bitmap->size = SPA_RECTANGLE(uint32_t(c.width), uint32_t(c.height));
            bitmap->stride = c.width * 4;
            bitmap->offset = sizeof(spa_meta_bitmap);
            auto* pixels = SPA_PTROFF(bitmap, bitmap->offset, uint8_t);
            for (int p = 0; p < c.width * c.height; ++p) {
                pixels[p * 4 + 0] = uint8_t(c.rgba >> 24);
                pixels[p * 4 + 1] = uint8_t(c.rgba >> 16);
                pixels[p * 4 + 2] = uint8_t(c.rgba >> 8);
                pixels[p * 4 + 3] = uint8_t(c.rgba);
            }
        }
        break;
    }
}

} // namespace spulwerk::test
