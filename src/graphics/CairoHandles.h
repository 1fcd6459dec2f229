// RAII owners for cairo's handles, and cairo surfaces over pixel buffers owned elsewhere.
#pragma once

#include "base/BgraImage.h"
#include "graphics/AlphaImage.h"

#include <cairo.h>

#include <memory>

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

using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;
using Cairo = std::unique_ptr<cairo_t, CairoDeleter>;
using CairoPattern = std::unique_ptr<cairo_pattern_t, CairoPatternDeleter>;

// The pixels stay owned by the caller and must outlive the surface. A stride cairo cannot use
// gives a surface in an error state (cairo_surface_status tells).
inline CairoSurface cairoSurfaceOver(BgraView view) {
    return CairoSurface(cairo_image_surface_create_for_data(view.data, CAIRO_FORMAT_ARGB32,
                                                            view.width, view.height, view.stride));
}

inline CairoSurface cairoSurfaceOver(BgraImage& image) {
    return cairoSurfaceOver(image.view());
}

inline CairoSurface cairoSurfaceOver(AlphaImage& image) {
    return CairoSurface(cairo_image_surface_create_for_data(
        image.data.data(), CAIRO_FORMAT_A8, image.width, image.height, image.stride));
}

// For pictures cairo only reads from (a pattern's source): cairo's API takes no const pixels,
// but a source surface is never written.
inline CairoSurface cairoSourceSurface(BgraConstView view) {
    return CairoSurface(cairo_image_surface_create_for_data(const_cast<uint8_t*>(view.data),
                                                            CAIRO_FORMAT_ARGB32, view.width,
                                                            view.height, view.stride));
}

} // namespace spulwerk
