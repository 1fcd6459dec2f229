// 32-bit BGRA pixel buffers with premultiplied alpha (pixman a8r8g8b8, cairo ARGB32 and
// FFmpeg AV_PIX_FMT_BGRA on little-endian machines). Row 0 is the top row in memory.
#pragma once

#include "base/PictureMemory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace spulwerk {

// A window onto pixels owned elsewhere. stride is in bytes and may exceed width * 4.
struct BgraView {
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;

    uint8_t* row(int y) const { return data + static_cast<ptrdiff_t>(y) * stride; }
    uint32_t* pixels(int y) const { return reinterpret_cast<uint32_t*>(row(y)); }
    bool isEmpty() const { return data == nullptr || width <= 0 || height <= 0; }
};

struct BgraConstView {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;

    BgraConstView() = default;
    BgraConstView(const uint8_t* d, int w, int h, int s)
        : data(d), width(w), height(h), stride(s) {}
    BgraConstView(const BgraView& v)
        : data(v.data), width(v.width), height(v.height), stride(v.stride) {}

    const uint8_t* row(int y) const { return data + static_cast<ptrdiff_t>(y) * stride; }
    const uint32_t* pixels(int y) const { return reinterpret_cast<const uint32_t*>(row(y)); }
    bool isEmpty() const { return data == nullptr || width <= 0 || height <= 0; }
};

// An owned, 64-byte aligned buffer (rows padded to 64 bytes, as SIMD code and pixman like), on
// huge pages when large (allocatePicture).
class BgraImage {
public:
    BgraImage() = default;
    BgraImage(int width, int height) { reset(width, height); }

    // Reallocates only when the size changes. The contents are undefined afterwards.
    void reset(int width, int height) {
        if (width == width_ && height == height_)
            return;
        if (width <= 0 || height <= 0) {
            pixels_.reset();
            width_ = height_ = stride_ = 0;
            return;
        }
        int stride = (width * 4 + 63) / 64 * 64;
        size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
        pixels_.reset(allocatePicture(bytes));
        width_ = width;
        height_ = height;
        stride_ = stride;
    }

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    uint8_t* data() { return pixels_.get(); }
    const uint8_t* data() const { return pixels_.get(); }
    bool isEmpty() const { return !pixels_; }

    BgraView view() { return {pixels_.get(), width_, height_, stride_}; }
    BgraConstView view() const { return {pixels_.get(), width_, height_, stride_}; }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> pixels_;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
};

} // namespace spulwerk
