// The PipeWire screen capture: the stream on PipeWire's loop thread, the rhythm on our own.
#include "platform/pipewire/PipeWireScreenCapture.h"

#include "base/FramePacing.h"
#include "base/HostClock.h"
#include "base/SystemErrorText.h"
#include "platform/pipewire/CursorState.h"
#include "platform/pipewire/PipeWireLibrary.h"
#include "platform/pipewire/PipeWireStream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace spulwerk::pipewire {

namespace {

constexpr const char* kEndedText = "Der Desktop hat die Bildschirmfreigabe beendet.";

// The cursor metadata's size for a bitmap of w × h: portals send up to 384 × 384 (with a
// smaller maximum some send no cursor metadata at all).
constexpr int cursorMetaSize(int width, int height) {
    return int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + width * height * 4;
}

// The desktop's pictures come at its own rate and with its jitter, the ticks at ours: two of its
// pictures within one of our intervals wait for the next tick instead of replacing each other,
// which would leave a picture out and the next tick idle. More waiting pictures mean that the
// ticks fell behind; the oldest is left out then.
constexpr size_t kWaitingPictures = 2;
// A frame pool of this many pictures holds the waiting ones, the one being written and those
// the recorder still holds: its writer keeps up to eleven (a queue of ten, which rides out
// runs of slow encodes on two busy cores, and the one it converts). Past it a new picture is
// left out until one comes back. Frames are made as they are first needed, so a recorder that
// keeps up uses four or five.
constexpr size_t kPoolSize = 14;

// The spa pod macros build their values with C compound literals.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The formats we take: 32-bit RGB in either byte order, any size, any rate (the portal sends
// a picture when something changed). Without a modifier list no DMA-BUF is negotiated: only
// memory we can map (shared memory, MemFd).
const spa_pod* formatParam(spa_pod_builder* builder, int fps) {
    spa_rectangle defaultSize = SPA_RECTANGLE(1920, 1080);
    spa_rectangle minSize = SPA_RECTANGLE(1, 1);
    spa_rectangle maxSize = SPA_RECTANGLE(16384, 16384);
    spa_fraction defaultRate = SPA_FRACTION(uint32_t(fps), 1);
    spa_fraction minRate = SPA_FRACTION(0, 1);
    spa_fraction maxRate = SPA_FRACTION(1000, 1);
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
}

int bufferParams(spa_pod_builder* builder, const spa_pod** params) {
    int n = 0;
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * 16, sizeof(spa_meta_region) * 1,
                                 sizeof(spa_meta_region) * 16)));
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64, 64), cursorMetaSize(1, 1),
                                 cursorMetaSize(384, 384))));
    return n;
}

#pragma GCC diagnostic pop

} // namespace

struct PipeWireScreenCapture::Listeners {
    spa_hook core{};
    spa_hook registry{};
    spa_hook stream{};
    pw_core_events coreEvents{};
    pw_registry_events registryEvents{};
    pw_stream_events streamEvents{};
};

PipeWireScreenCapture::PipeWireScreenCapture(std::shared_ptr<PipeWireStream> cast,
                                             ScreenCaptureRequest request)
    : cast_(std::move(cast)), request_(std::move(request)) {}

PipeWireScreenCapture::~PipeWireScreenCapture() {
    stop();
}

Result<void> PipeWireScreenCapture::start(const std::string& threadName, FrameHandler onFrame,
                                          ErrorHandler onError) {
    if (thread_.joinable() || loop_)
        return Error{"Die Bildschirmaufnahme läuft bereits."};
    if (request_.fps <= 0 || request_.fps > 1000)
        return Error{"Ungültige Bildrate für die Bildschirmaufnahme."};
    if (request_.kind == ScreenCaptureRequest::Kind::window) {
        width_ = request_.width;
        height_ = request_.height;
    } else {
        width_ = int(request_.area.width);
        height_ = int(request_.area.height);
    }
    if (width_ < 0 || height_ < 0 || width_ > 16384 || height_ > 16384)
        return Error{"Ungültige Größe für die Bildschirmaufnahme."};
    ensurePipeWire();
    {
        std::lock_guard lock(mutex_);
        failure_.reset();
        waiting_.clear();
        stopping_ = false;
    }
    if (Result<void> attached = cast_->attach(this); !attached)
        return attached.error();
    attached_ = true;

    const int fd = cast_->duplicateRemote();
    const std::string loopName = ("pw-" + threadName).substr(0, 15);
    loop_ = pw_thread_loop_new(loopName.c_str(), nullptr);
    if (fd < 0 || !loop_ || pw_thread_loop_start(loop_) != 0) {
        const int error = errno;
        if (fd >= 0)
            close(fd);
        tearDown();
        return Error{"PipeWire lässt sich nicht starten: " + systemErrorText(error)};
    }
    listeners_ = std::make_unique<Listeners>();
    pw_thread_loop_lock(loop_);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    core_ = context_ ? pw_context_connect_fd(context_, fd, nullptr, 0) : nullptr;
    if (!core_) {
        const int error = errno;
        if (!context_)
            close(fd);
        pw_thread_loop_unlock(loop_);
        tearDown();
        return Error{"Die Verbindung zu PipeWire ist fehlgeschlagen: " + systemErrorText(error)};
    }
    listeners_->coreEvents.version = PW_VERSION_CORE_EVENTS;
    listeners_->coreEvents.error = [](void* data, uint32_t id, int, int res, const char* message) {
        // The remote itself failing (the desktop's PipeWire gone) ends the stream.
        if (id == PW_ID_CORE)
            static_cast<PipeWireScreenCapture*>(data)->fail(
                Error{res == -EPIPE ? kEndedText
                                    : "Die Bildschirmfreigabe ist ausgefallen: " +
                                          std::string(message ? message : "")});
    };
    pw_core_add_listener(core_, &listeners_->core, &listeners_->coreEvents, this);
    // A producer that goes away (its compositor ended) leaves our stream merely paused: the
    // node's removal from the registry says that the cast is over.
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    listeners_->registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    listeners_->registryEvents.global = [](void* data, uint32_t id, uint32_t, const char*, uint32_t,
                                           const spa_dict*) {
        auto* capture = static_cast<PipeWireScreenCapture*>(data);
        if (id == capture->cast_->node())
            capture->nodeSeen_ = true;
    };
    listeners_->registryEvents.global_remove = [](void* data, uint32_t id) {
        auto* capture = static_cast<PipeWireScreenCapture*>(data);
        if (id == capture->cast_->node())
            capture->fail(Error{kEndedText});
    };
    if (registry_)
        pw_registry_add_listener(registry_, &listeners_->registry, &listeners_->registryEvents,
                                 this);

    stream_ = pw_stream_new(core_, "Spulwerk",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                              "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    listeners_->streamEvents.version = PW_VERSION_STREAM_EVENTS;
    listeners_->streamEvents.state_changed = [](void* data, pw_stream_state, pw_stream_state state,
                                                const char* error) {
        static_cast<PipeWireScreenCapture*>(data)->onStateChanged(int(state), error);
    };
    listeners_->streamEvents.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        if (id == SPA_PARAM_Format)
            static_cast<PipeWireScreenCapture*>(data)->onFormat(param);
    };
    listeners_->streamEvents.process = [](void* data) {
        static_cast<PipeWireScreenCapture*>(data)->onProcess();
    };
    int connected = -EINVAL;
    if (stream_) {
        pw_stream_add_listener(stream_, &listeners_->stream, &listeners_->streamEvents, this);
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[1] = {formatParam(&builder, request_.fps)};
        connected = pw_stream_connect(
            stream_, PW_DIRECTION_INPUT, cast_->node(),
            pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    }
    pw_thread_loop_unlock(loop_);
    if (connected < 0) {
        tearDown();
        return Error{"Der Bildschirmfreigabe-Strom lässt sich nicht verbinden: " +
                     systemErrorText(-connected)};
    }

    // The first frame carries a picture: wait for the stream's first one.
    {
        std::unique_lock lock(mutex_);
        const bool came = wake_.wait_for(lock, std::chrono::duration<double>(kFirstPictureSeconds),
                                         [this] { return !waiting_.empty() || failure_; });
        if (!came || failure_) {
            const Error error =
                failure_ ? *failure_
                         : Error{"Der Desktop liefert kein Bild der Bildschirmfreigabe."};
            lock.unlock();
            tearDown();
            return error;
        }
    }
    onFrame_ = std::move(onFrame);
    onError_ = std::move(onError);
    thread_ = std::thread(&PipeWireScreenCapture::run, this, threadName);
    return {};
}

void PipeWireScreenCapture::stop() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    tearDown();
    onFrame_ = nullptr;
    onError_ = nullptr;
}

void PipeWireScreenCapture::tearDown() {
    if (loop_) {
        pw_thread_loop_lock(loop_);
        if (stream_)
            pw_stream_destroy(stream_);
        stream_ = nullptr;
        if (registry_)
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        registry_ = nullptr;
        if (core_)
            pw_core_disconnect(core_);
        core_ = nullptr;
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        if (context_)
            pw_context_destroy(context_);
        context_ = nullptr;
        pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
    }
    listeners_.reset();
    if (attached_)
        cast_->detach(this);
    attached_ = false;
    pool_.clear();
    std::lock_guard lock(mutex_);
    waiting_.clear();
}

void PipeWireScreenCapture::fail(const Error& error) {
    {
        std::lock_guard lock(mutex_);
        if (failure_)
            return;
        failure_ = error;
    }
    wake_.notify_all();
}

void PipeWireScreenCapture::onStateChanged(int state, const char* error) {
    // A stream whose node is gone already (the desktop ended the cast before the capture
    // started) fails with the session manager's words ("no node available"); the user reads
    // what happened instead.
    if (state == PW_STREAM_STATE_ERROR && !nodeSeen_)
        fail(Error{kEndedText});
    else if (state == PW_STREAM_STATE_ERROR)
        fail(Error{"Die Bildschirmfreigabe ist ausgefallen: " + std::string(error ? error : "")});
    else if (state == PW_STREAM_STATE_UNCONNECTED)
        fail(Error{kEndedText});
}

void PipeWireScreenCapture::onFormat(const spa_pod* param) {
    if (!param)
        return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0)
        return;
    streamWidth_ = int(info.size.width);
    streamHeight_ = int(info.size.height);
    order_ = info.format == SPA_VIDEO_FORMAT_RGBx || info.format == SPA_VIDEO_FORMAT_RGBA
                 ? PixelOrder::rgb
                 : PixelOrder::bgr;
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[8];
    const int count = bufferParams(&builder, params);
    pw_stream_update_params(stream_, params, uint32_t(count));
}

void PipeWireScreenCapture::onProcess() {
    // Only the newest picture matters; older buffers go back at once. Each one's cursor
    // metadata counts, though: it may carry a move the newest one no longer shows.
    pw_buffer* newest = nullptr;
    const std::shared_ptr<CursorState>& cursor = cast_->cursorState();
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) {
        if (cursor) {
            const double now = hostClockSeconds();
            spa_meta* meta = spa_buffer_find_meta(buffer->buffer, SPA_META_Cursor);
            if (meta && meta->data)
                if (auto update = readCursorMeta(meta->data, meta->size))
                    cursor->update(*update, now);
        }
        const spa_data& data = buffer->buffer->datas[0];
        const bool hasPicture = buffer->buffer->n_datas > 0 && data.data && data.chunk &&
                                data.chunk->size > 0 &&
                                !(data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
        auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)));
        const bool corrupted = header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
        if (!hasPicture || corrupted) {
            pw_stream_queue_buffer(stream_, buffer);
            continue;
        }
        if (newest)
            pw_stream_queue_buffer(stream_, newest);
        newest = buffer;
    }
    if (!newest)
        return;
    const spa_data& data = newest->buffer->datas[0];
    StreamPicture picture;
    picture.width = streamWidth_;
    picture.height = streamHeight_;
    picture.stride = data.chunk->stride > 0 ? data.chunk->stride : streamWidth_ * 4;
    picture.order = order_;
    // The producer's chunk is not trusted: rows closer than a row's pixels, or reaching past the
    // buffer's memory, leave the picture out.
    const uint64_t end = uint64_t(data.chunk->offset) +
                         uint64_t(picture.stride) * uint64_t(std::max(streamHeight_ - 1, 0)) +
                         uint64_t(streamWidth_) * 4;
    if (picture.stride >= streamWidth_ * 4 && end <= data.maxsize)
        picture.data = static_cast<const uint8_t*>(data.data) + data.chunk->offset;
    std::optional<PixelRect> crop;
    if (auto* region = static_cast<spa_meta_region*>(
            spa_buffer_find_meta_data(newest->buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
        region && spa_meta_region_is_valid(region))
        crop = PixelRect{region->region.position.x, region->region.position.y,
                         int(region->region.size.width), int(region->region.size.height)};
    if (picture.data)
        takePicture(picture, crop);
    pw_stream_queue_buffer(stream_, newest);
}

void PipeWireScreenCapture::takePicture(const StreamPicture& picture,
                                        std::optional<PixelRect> crop) {
    // A display request's area is in the stream's pixels; a window request shows the
    // desktop's crop of the stream (the window) at the top-left of the requested size.
    PixelRect source;
    if (request_.kind == ScreenCaptureRequest::Kind::window) {
        source = crop.value_or(PixelRect{0, 0, picture.width, picture.height});
    } else if (request_.area.width > 0 && request_.area.height > 0) {
        source = PixelRect{int(request_.area.x), int(request_.area.y), int(request_.area.width),
                           int(request_.area.height)};
    } else {
        source = PixelRect{0, 0, picture.width, picture.height};
    }
    std::shared_ptr<BgraImage> frame = freeFrame();
    if (!frame)
        return; // all frames held: this picture is left out, the next one comes soon
    copyPicture(picture, source, frame->view());
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(frame));
        if (waiting_.size() > kWaitingPictures)
            waiting_.pop_front(); // the ticks fell behind: the oldest picture is left out
    }
    wake_.notify_all();
}

std::shared_ptr<BgraImage> PipeWireScreenCapture::freeFrame() {
    // A request without a size takes the stream's first one for good.
    if (width_ <= 0 || height_ <= 0) {
        width_ = streamWidth_;
        height_ = streamHeight_;
    }
    const int width = width_;
    const int height = height_;
    if (width <= 0 || height <= 0)
        return nullptr;
    // Only the pool holds a free frame: waiting_ and the recorder's copies count as holders.
    for (std::shared_ptr<BgraImage>& frame : pool_)
        if (frame.use_count() == 1) {
            frame->reset(width, height);
            return frame;
        }
    if (pool_.size() >= kPoolSize)
        return nullptr;
    pool_.push_back(std::make_shared<BgraImage>(width, height));
    return pool_.back();
}

void PipeWireScreenCapture::run(std::string threadName) {
    pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
    requestShortTimeSlices();
    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, the host clock
    FrameRhythm rhythm(request_.fps);
    bool first = true;
    for (;;) {
        CaptureTick tick;
        CaptureFrame frame;
        std::shared_ptr<BgraImage> picture;
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, rhythm.nextDue(), [this] { return stopping_; }))
                return;
            if (failure_) {
                const Error error = *failure_;
                lock.unlock();
                if (onError_)
                    onError_(error);
                return;
            }
            frame.hostTime = rhythm.begin(tick);
            if (!waiting_.empty()) {
                picture = std::move(waiting_.front());
                waiting_.pop_front();
            }
        }
        if (picture) {
            frame.status = first ? FrameStatus::started : FrameStatus::complete;
            frame.image = std::as_const(*picture).view();
            frame.imageOwner = std::move(picture);
        } else {
            frame.status = FrameStatus::idle;
        }
        first = false;
        tick.grabbed = Clock::now();
        if (onFrame_)
            onFrame_(frame);
        rhythm.end(tick, Clock::now());
    }
}

} // namespace spulwerk::pipewire
