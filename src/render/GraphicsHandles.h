// RAII owners for the cairo and pixman handles the composer uses, and an 8-bit alpha buffer
// that both libraries can draw into or read from.
#pragma once

#include <cairo.h>
#include <pixman.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace spulwerk {

struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct CairoPatternDeleter {
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
struct PixmanImageDeleter {
    void operator()(pixman_image_t* i) const { pixman_image_unref(i); }
};

using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;
using Cairo = std::unique_ptr<cairo_t, CairoDeleter>;
using CairoPattern = std::unique_ptr<cairo_pattern_t, CairoPatternDeleter>;
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanImageDeleter>;

// One byte of coverage per pixel, rows padded to 4 bytes (pixman a8 and cairo A8 need that).
struct AlphaImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> data;

    AlphaImage() = default;
    AlphaImage(int w, int h)
        : width(w), height(h), stride((w + 3) / 4 * 4),
          data(static_cast<size_t>(stride) * static_cast<size_t>(h), 0) {}
    uint8_t* row(int y) { return data.data() + static_cast<size_t>(y) * stride; }
    const uint8_t* row(int y) const { return data.data() + static_cast<size_t>(y) * stride; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
};

} // namespace spulwerk
