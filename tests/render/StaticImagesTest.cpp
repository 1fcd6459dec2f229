// The static images against plain reference drawings: the shadow equals the coverage of its
// rounded rectangle blurred pixel by pixel, bit for bit, whatever the geometry.
#include "render/StaticImages.h"
#include "graphics/CairoDrawing.h"
#include "graphics/CairoHandles.h"
#include "render/CanvasRaster.h"
#include "render/PixelOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace spulwerk {
namespace {

// The shadow as its contract says: the rounded rectangle, moved down 24 × scale, drawn over
// the whole canvas, blurred with sigma 35 × scale, times 0.55, rounded to bytes.
AlphaImage referenceShadow(int width, int height, const Rect& screen, double radius, double scale) {
    AlphaImage coverage(width, height);
    {
        CairoSurface surface = cairoSurfaceOver(coverage);
        Cairo cr(cairo_create(surface.get()));
        Rect shape = CanvasRaster{static_cast<double>(height)}.toBufferRect(screen);
        shape.y += 24 * scale;
        roundedRectanglePath(cr.get(), shape, radius);
        cairo_set_source_rgba(cr.get(), 1, 1, 1, 1);
        cairo_fill(cr.get());
        cr.reset();
        cairo_surface_flush(surface.get());
    }
    std::vector<float> values(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            values[static_cast<size_t>(y) * width + x] = coverage.row(y)[x] / 255.0f;
    pixel::gaussianBlur(values, width, height, 70 * scale / 2);
    AlphaImage shadow(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float v = values[static_cast<size_t>(y) * width + x] * 0.55f;
            shadow.row(y)[x] = static_cast<uint8_t>(
                std::lround(std::clamp(static_cast<double>(v), 0.0, 1.0) * 255));
        }
    return shadow;
}

struct ShadowCase {
    const char* name;
    int width, height;
    Rect screen; // canvas space
    double radius;
    double scale;
};

TEST(StaticImages, theShadowIsItsRectangleBlurredPixelByPixel) {
    const ShadowCase cases[] = {
        // The editor's canvas with the default padding and corner radius.
        {"canvas", 2560, 1440, {79.2, 79.2, 2401.6, 1281.6}, 26, 1},
        {"view size", 960, 540, {29.7, 29.7, 900.6, 480.6}, 9.75, 0.375},
        {"square corners", 640, 360, {40, 30, 555, 301}, 0, 0.5},
        {"round ends", 640, 360, {100.5, 60.25, 400, 200}, 100, 0.5},
        {"narrow source", 800, 450, {250.3, 20, 299.4, 410}, 12, 0.4},
        {"cut by the edges", 640, 360, {-50, -20, 700, 300}, 30, 0.5},
        {"tiny", 320, 180, {150, 80, 3, 2}, 1, 0.25},
        {"almost no blur", 320, 180, {20.5, 20.5, 280, 140}, 8, 0.01},
    };
    for (const ShadowCase& c : cases) {
        const AlphaImage expected = referenceShadow(c.width, c.height, c.screen, c.radius, c.scale);
        for (int threads : {1, 3}) {
            const AlphaImage shadow =
                makeShadowAlpha(c.width, c.height, c.screen, c.radius, c.scale, threads);
            int differing = 0;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    differing += shadow.row(y)[x] != expected.row(y)[x];
            EXPECT_EQ(differing, 0) << c.name << ", " << threads << " threads";
        }
    }
}

// The preview's background may differ from cairo's drawing by rounding alone: one step in a
// channel here and there, two where the glow's rounding and the gradient's meet in the same
// direction (a few pixels of millions); nothing anybody could see.
TEST(StaticImages, thePreviewBackgroundIsCairosUpToRounding) {
    struct Case {
        int width, height;
        BackgroundColor color;
    };
    const Case cases[] = {
        {2560, 1440, {0.13, 0.16, 0.21}}, // the default colour
        {960, 540, {0.13, 0.16, 0.21}},
        {2560, 1440, {0.9, 0.4, 0.05}},
        {1280, 720, {1, 1, 1}}, // the light end clamped
        {640, 360, {0, 0, 0}},
        {333, 187, {0.5, 0.75, 0.25}},
    };
    for (const Case& c : cases) {
        const BgraImage reference = makeBackground(c.width, c.height, c.color);
        const BgraImage preview = makePreviewBackground(c.width, c.height, c.color, 3);
        int worst = 0;
        int64_t twoSteps = 0;
        double squares = 0;
        for (int y = 0; y < c.height; ++y) {
            const uint8_t* a = reinterpret_cast<const uint8_t*>(reference.view().pixels(y));
            const uint8_t* b = reinterpret_cast<const uint8_t*>(preview.view().pixels(y));
            for (int i = 0; i < 4 * c.width; ++i) {
                const int difference = std::abs(a[i] - b[i]);
                worst = std::max(worst, difference);
                twoSteps += difference > 1;
                squares += difference * difference;
            }
        }
        const double meanSquare = squares / (4.0 * c.width * c.height);
        const double psnr = meanSquare > 0 ? 10 * std::log10(255.0 * 255.0 / meanSquare) : 99;
        EXPECT_LE(worst, 2) << c.width << "x" << c.height;
        EXPECT_LT(twoSteps, 20) << c.width << "x" << c.height;
        EXPECT_GT(psnr, 70) << c.width << "x" << c.height;
    }
}

} // namespace
} // namespace spulwerk
