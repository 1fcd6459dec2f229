// A synthetic recording for the composer's benchmark and its PNG tool: a 3024 x 1964 desktop
// with windows and a grid, a resting pointer with an arrow cursor, one click and one mask.
#pragma once

#include "base/BgraImage.h"
#include "recording/CaptureInfo.h"
#include "recording/PointerTrack.h"
#include "recording/ProjectSettings.h"

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace spulwerk::bench {

constexpr int sourceWidth = 3024;
constexpr int sourceHeight = 1964;
constexpr double clickTime = 5.0;

inline uint32_t bgra(int b, int g, int r) {
    return static_cast<uint32_t>(b) | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(r) << 16 | 0xff000000u;
}

inline BgraImage syntheticDesktop() {
    BgraImage image(sourceWidth, sourceHeight);
    for (int y = 0; y < sourceHeight; ++y) {
        uint32_t* row = image.view().pixels(y);
        for (int x = 0; x < sourceWidth; ++x) {
            const bool grid = x % 64 == 0 || y % 64 == 0;
            row[x] = grid ? bgra(200, 200, 200)
                          : bgra(90 + x * 100 / sourceWidth, 60 + y * 80 / sourceHeight, 40);
        }
    }
    // A few "windows": light panels with a dark title bar and a checkerboard body.
    const int windows[][4] = {
        {200, 150, 1200, 800}, {1500, 400, 1300, 1100}, {400, 1100, 900, 700}};
    for (const auto& w : windows) {
        for (int y = w[1]; y < w[1] + w[3] && y < sourceHeight; ++y) {
            uint32_t* row = image.view().pixels(y);
            for (int x = w[0]; x < w[0] + w[2] && x < sourceWidth; ++x) {
                if (y < w[1] + 44)
                    row[x] = bgra(60, 50, 50);
                else
                    row[x] = ((x / 8 + y / 8) % 2) ? bgra(245, 245, 245) : bgra(225, 230, 235);
            }
        }
    }
    return image;
}

inline void writeArrowCursor(const std::filesystem::path& file) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 34, 50);
    cairo_t* cr = cairo_create(surface);
    cairo_move_to(cr, 2, 2);
    cairo_line_to(cr, 2, 40);
    cairo_line_to(cr, 12, 30);
    cairo_line_to(cr, 20, 46);
    cairo_line_to(cr, 26, 43);
    cairo_line_to(cr, 18, 28);
    cairo_line_to(cr, 31, 28);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
}

// Writes the recording into a fresh temporary folder; zoom 1 has no zooms, zoom 2 one zoom
// over the whole recording with its focus near the click. With a webcam, capture.json names a
// stand-in webcam.mov (the frames are passed in directly).
inline std::filesystem::path writeSyntheticRecording(double zoom, bool withWebcam = false) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "spulwerk-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path folder = pattern;

    CaptureInfo info;
    info.pixelWidth = sourceWidth;
    info.pixelHeight = sourceHeight;
    info.pointPixelScale = 2;
    info.duration = 60;
    if (withWebcam) {
        info.webcamFile = "webcam.mov";
        std::fclose(std::fopen((folder / "webcam.mov").c_str(), "w"));
    }
    info.save(folder);

    PointerTrack track;
    auto sample = [](double t, double x, double y, PointerKind kind) {
        PointerSample s;
        s.t = t;
        s.px = x;
        s.py = y;
        s.nx = x / sourceWidth;
        s.ny = y / sourceHeight;
        s.kind = kind;
        if (kind != PointerKind::move)
            s.button = PointerButton::left;
        return s;
    };
    track.events = {sample(0, 1700, 900, PointerKind::move),
                    sample(clickTime - 0.15, 1700, 900, PointerKind::down),
                    sample(clickTime - 0.1, 1700, 900, PointerKind::up),
                    sample(60, 1700, 900, PointerKind::move)};
    track.cursorChanges = {{0, "c0"}};
    track.cursorImages = {{"c0", "cursors/c0.png", 17, 25, 1, 1, 2, true}};
    std::filesystem::create_directories(folder / "cursors");
    writeArrowCursor(folder / "cursors/c0.png");
    track.save(folder);

    ProjectSettings settings;
    settings.masks = {{0.55, 0.25, 0.2, 0.1}};
    settings.zooms = std::vector<ZoomSpec>{};
    if (zoom > 1)
        settings.zooms->push_back(
            {0, 60, zoom, {{0.1, 1700.0 / sourceWidth, 900.0 / sourceHeight}}});
    settings.save(folder);
    return folder;
}

} // namespace spulwerk::bench
