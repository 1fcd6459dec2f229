// What the PipeWire capture does to a stream's buffers, apart from PipeWire: the picture copied
// (and reordered to BGRA) into the capture's own frame, and the cursor metadata read.
#pragma once

#include "base/BgraImage.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace spulwerk::pipewire {

// The byte order of a stream's pixels: BGRx and BGRA, or RGBx and RGBA.
enum class PixelOrder { bgr, rgb };

struct StreamPicture {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    PixelOrder order = PixelOrder::bgr;
};

// A rectangle of whole stream pixels, origin top-left.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// Fills `out` with the stream pixels of `source` starting at its top-left corner: out(x, y)
// is the picture's pixel (source.x + x, source.y + y) where that lies inside both `source` and
// the picture, black (all zero) elsewhere. The fourth byte is copied as it comes.
void copyPicture(const StreamPicture& picture, PixelRect source, BgraView out);

// What a buffer's cursor metadata (SPA_META_Cursor) says.
struct CursorUpdate {
    int x = 0; // the pointer's position in stream pixels
    int y = 0;
    // The cursor's picture changed: `image` holds the new one (premultiplied BGRA), or nothing
    // when the cursor is now invisible.
    bool pictureChanged = false;
    std::optional<BgraImage> image;
    int hotspotX = 0;
    int hotspotY = 0;
};

// Reads cursor metadata of `size` bytes; nothing when it carries no cursor (id 0), or when it is
// malformed (a bitmap beyond the metadata, an unknown bitmap format).
std::optional<CursorUpdate> readCursorMeta(const void* data, size_t size);

} // namespace spulwerk::pipewire
