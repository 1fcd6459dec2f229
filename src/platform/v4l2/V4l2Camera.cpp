// Opening, configuring and streaming one V4L2 capture node.
#include "platform/v4l2/V4l2Camera.h"

#include "base/HostClock.h"
#include "base/SystemErrorText.h"
#include "platform/v4l2/CameraFormat.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace spulwerk {

namespace {

constexpr unsigned kBufferCount = 4;

int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do
        r = v4l2_ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

std::string quoted(const std::string& path) {
    return "„" + path + "“";
}

// "Die Kamera „/dev/video0“ <failure>: <the system's reason>".
Error cameraError(const std::string& path, const char* failure, int error) {
    return Error{"Die Kamera " + quoted(path) + " " + failure + ": " + systemErrorText(error)};
}

const char* const kCannotOpen = "lässt sich nicht öffnen";
const char* const kNoFormat = "liefert kein verwendbares Bildformat";
const char* const kNoBuffers = "stellt keine Bildpuffer bereit";
const char* const kCannotStart = "lässt sich nicht starten";

// One of our memory-mapped capture buffers, as the buffer ioctls take it.
v4l2_buffer mappedBuffer(unsigned index = 0) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    return buffer;
}

v4l2_format bgr24Format(int width, int height) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = static_cast<uint32_t>(width);
    f.fmt.pix.height = static_cast<uint32_t>(height);
    f.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    return f;
}

} // namespace

Result<std::unique_ptr<Camera>> V4l2Camera::open(const std::string& path, CameraSizeRule rule) {
    std::unique_ptr<V4l2Camera> camera(new V4l2Camera());
    camera->path_ = path;
    // Asked plainly first: libv4l2 refuses (and complains on stderr about) anything that is
    // not a video device before we could say so ourselves.
    int plain = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (plain < 0)
        return cameraError(path, kCannotOpen, errno);
    camera->fd_ = v4l2::DeviceFd(plain);
    v4l2_capability cap{};
    if (ioctl(plain, VIDIOC_QUERYCAP, &cap) < 0)
        return Error{quoted(path) + " ist keine Kamera."};
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE))
        return Error{quoted(path) + " ist keine Kamera."};
    if (!(caps & V4L2_CAP_STREAMING))
        return Error{"Die Kamera " + quoted(path) + " kann kein Bild streamen."};
    // From here on every call goes through libv4l2, which converts the camera's format.
    if (v4l2_fd_open(plain, 0) < 0)
        return cameraError(path, kCannotOpen, errno);
    int fd = plain;
    camera->name_ = reinterpret_cast<const char*>(cap.card);

    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_G_FMT, &current) < 0)
        return cameraError(path, kNoFormat, errno);
    v4l2::PixelSize size = v4l2::chooseCameraSize(
        rule, {static_cast<int>(current.fmt.pix.width), static_cast<int>(current.fmt.pix.height)},
        [fd](int w, int h) {
            // libv4l2 answers for the converted format, picking the nearest native size.
            v4l2_format f = bgr24Format(w, h);
            return xioctl(fd, VIDIOC_TRY_FMT, &f) == 0 && static_cast<int>(f.fmt.pix.width) == w &&
                   static_cast<int>(f.fmt.pix.height) == h;
        });

    v4l2_format format = bgr24Format(size.width, size.height);
    if (xioctl(fd, VIDIOC_S_FMT, &format) < 0)
        return cameraError(path, kNoFormat, errno);
    if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24 || format.fmt.pix.width == 0 ||
        format.fmt.pix.height == 0)
        return cameraError(path, kNoFormat, EINVAL);
    camera->width_ = static_cast<int>(format.fmt.pix.width);
    camera->height_ = static_cast<int>(format.fmt.pix.height);
    camera->bytesPerLine_ = static_cast<int>(format.fmt.pix.bytesperline);
    if (camera->bytesPerLine_ < camera->width_ * 3)
        camera->bytesPerLine_ = camera->width_ * 3;

    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd, VIDIOC_REQBUFS, &request) < 0 || request.count == 0)
        return cameraError(path, kNoBuffers, errno);
    for (unsigned i = 0; i < request.count; ++i) {
        v4l2_buffer buffer = mappedBuffer(i);
        if (xioctl(fd, VIDIOC_QUERYBUF, &buffer) < 0)
            return cameraError(path, kNoBuffers, errno);
        void* data = v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                               buffer.m.offset);
        if (data == MAP_FAILED)
            return cameraError(path, kNoBuffers, errno);
        camera->buffers_.emplace_back(data, buffer.length);
    }
    camera->image_.reset(camera->width_, camera->height_);
    return std::unique_ptr<Camera>(std::move(camera));
}

V4l2Camera::~V4l2Camera() {
    stop();
    buffers_.clear();
    fd_.reset();
}

Result<void> V4l2Camera::start(const std::string& threadName, FrameHandler onFrame,
                               ErrorHandler onError) {
    std::lock_guard guard(lifecycle_);
    if (started_)
        return Error{"Die Kamera " + quoted(path_) + " wurde bereits gestartet."};
    started_ = true;
    int fd = fd_.get();
    for (unsigned i = 0; i < buffers_.size(); ++i) {
        v4l2_buffer buffer = mappedBuffer(i);
        if (xioctl(fd, VIDIOC_QBUF, &buffer) < 0)
            return cameraError(path_, kCannotStart, errno);
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_STREAMON, &type) < 0)
        return cameraError(path_, kCannotStart, errno);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        xioctl(fd, VIDIOC_STREAMOFF, &type);
        return cameraError(path_, kCannotStart, errno);
    }
    streaming_ = true;
    onFrame_ = std::move(onFrame);
    onError_ = std::move(onError);
    thread_ = std::thread(&V4l2Camera::run, this, threadName);
    return {};
}

void V4l2Camera::stop() {
    std::lock_guard guard(lifecycle_);
    if (!streaming_)
        return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(fd_.get(), VIDIOC_STREAMOFF, &type);
    ::close(wakeFd_);
    wakeFd_ = -1;
    streaming_ = false;
    onFrame_ = nullptr;
    onError_ = nullptr;
    // The node stays held until destruction, so that a stopped camera cannot be restarted
    // by accident; buffers and descriptor go with the object.
}

void V4l2Camera::run(std::string threadName) {
    pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            break;
        if ((fds[0].revents & POLLIN) && !captureOne())
            break;
    }
    if (onError_)
        onError_(Error{"Die Kamera " + quoted(path_) + " ist nicht mehr verfügbar."});
}

bool V4l2Camera::captureOne() {
    v4l2_buffer buffer = mappedBuffer();
    if (xioctl(fd_.get(), VIDIOC_DQBUF, &buffer) < 0)
        return errno == EAGAIN;
    // Monotonic driver stamps are CLOCK_MONOTONIC already; anything else is stamped now.
    double hostTime = hostClockSeconds();
    if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
        (buffer.timestamp.tv_sec != 0 || buffer.timestamp.tv_usec != 0))
        hostTime = static_cast<double>(buffer.timestamp.tv_sec) +
                   static_cast<double>(buffer.timestamp.tv_usec) * 1e-6;

    bool complete =
        !(buffer.flags & V4L2_BUF_FLAG_ERROR) && buffer.index < buffers_.size() &&
        buffer.bytesused >= static_cast<uint32_t>(bytesPerLine_ * (height_ - 1) + width_ * 3);
    if (complete) {
        v4l2::bgr24ToBgra(buffers_[buffer.index].data(), bytesPerLine_, image_.view());
        if (onFrame_)
            onFrame_(CameraFrame{image_.view(), hostTime});
    }
    return xioctl(fd_.get(), VIDIOC_QBUF, &buffer) == 0;
}

} // namespace spulwerk
