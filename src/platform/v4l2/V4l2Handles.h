// Owning handles for V4L2 device descriptors and their mapped buffers (through libv4l2, so
// that format conversion stays in place for every call on the descriptor).
#pragma once

#include <libv4l2.h>

#include <cstddef>
#include <utility>

namespace spulwerk::v4l2 {

class DeviceFd {
public:
    DeviceFd() = default;
    explicit DeviceFd(int fd) : fd_(fd) {}
    ~DeviceFd() { reset(); }
    DeviceFd(DeviceFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    DeviceFd& operator=(DeviceFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0)
            v4l2_close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

class MappedBuffer {
public:
    MappedBuffer() = default;
    MappedBuffer(void* data, size_t length) : data_(data), length_(length) {}
    ~MappedBuffer() { reset(); }
    MappedBuffer(MappedBuffer&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), length_(std::exchange(o.length_, 0)) {}
    MappedBuffer& operator=(MappedBuffer&& o) noexcept {
        if (this != &o) {
            reset();
            data_ = std::exchange(o.data_, nullptr);
            length_ = std::exchange(o.length_, 0);
        }
        return *this;
    }
    const unsigned char* data() const { return static_cast<const unsigned char*>(data_); }
    size_t length() const { return length_; }
    void reset() {
        if (data_)
            v4l2_munmap(data_, length_);
        data_ = nullptr;
        length_ = 0;
    }

private:
    void* data_ = nullptr;
    size_t length_ = 0;
};

} // namespace spulwerk::v4l2
