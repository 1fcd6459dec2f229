// A tiny recording folder for composer tests: capture.json, pointer.json, project.json and
// cursor PNGs written into a temporary folder, plus synthetic source frames.
#pragma once

#include "base/BgraImage.h"
#include "base/TestFolder.h"
#include "recording/CaptureInfo.h"
#include "recording/PointerTrack.h"
#include "recording/ProjectSettings.h"

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>

namespace spulwerk::test {

inline uint32_t bgra(int b, int g, int r, int a = 255) {
    return static_cast<uint32_t>(b) | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(a) << 24;
}
inline int blueOf(uint32_t p) {
    return static_cast<int>(p & 0xff);
}
inline int greenOf(uint32_t p) {
    return static_cast<int>((p >> 8) & 0xff);
}
inline int redOf(uint32_t p) {
    return static_cast<int>((p >> 16) & 0xff);
}
inline int alphaOf(uint32_t p) {
    return static_cast<int>(p >> 24);
}

inline BgraImage makeImage(int width, int height, const std::function<uint32_t(int, int)>& color) {
    BgraImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.view().pixels(y)[x] = color(x, y);
    return image;
}

struct RenderTestFolder {
    TestFolder folder;
    CaptureInfo info;
    PointerTrack track;
    ProjectSettings settings;

    RenderTestFolder(int pixelWidth, int pixelHeight) {
        info.pixelWidth = pixelWidth;
        info.pixelHeight = pixelHeight;
        info.duration = 10;
        settings.padding = 0;
        settings.cornerRadius = 0;
        settings.zooms = std::vector<ZoomSpec>{};
    }

    PointerSample sample(double t, double x, double y, PointerKind kind = PointerKind::move) const {
        PointerSample s;
        s.t = t;
        s.px = x;
        s.py = y;
        s.nx = x / static_cast<double>(info.pixelWidth);
        s.ny = y / static_cast<double>(info.pixelHeight);
        s.kind = kind;
        if (kind != PointerKind::move)
            s.button = PointerButton::left;
        return s;
    }

    // The pointer rests at (x, y) for the whole recording, with cursor c0.
    void restingPointer(double x, double y) {
        track.events.push_back(sample(0, x, y));
        track.events.push_back(sample(10, x, y));
        track.cursorChanges.push_back({0, "c0"});
    }

    void addCursor(const std::string& id, double width, double height, double hotspotX,
                   double hotspotY) {
        track.cursorImages.push_back(
            {id, "cursors/" + id + ".png", width, height, hotspotX, hotspotY, 1, true});
    }

    void writeCursorPng(const std::string& id, const BgraImage& image) const {
        std::filesystem::create_directories(folder.path() / "cursors");
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            const_cast<uint8_t*>(image.data()), CAIRO_FORMAT_ARGB32, image.width(), image.height(),
            image.stride());
        cairo_surface_write_to_png(surface, (folder.path() / "cursors" / (id + ".png")).c_str());
        cairo_surface_destroy(surface);
    }

    void write() const {
        info.save(folder);
        track.save(folder);
        settings.save(folder);
    }
};

} // namespace spulwerk::test
