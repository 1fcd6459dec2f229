// Copying a stream's picture into a capture frame, and reading the cursor metadata.
#include "platform/pipewire/StreamPicture.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <algorithm>
#include <cstring>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

namespace spulwerk::pipewire {

namespace {

void clearRows(BgraView out, int y0, int y1, int x0, int x1) {
    if (x1 <= x0)
        return;
    for (int y = y0; y < y1; ++y)
        std::memset(out.row(y) + ptrdiff_t(x0) * 4, 0, size_t(x1 - x0) * 4);
}

// Copies one block of pixels, turning RGBA byte order into BGRA where needed.
void copyBlock(const uint8_t* from, int fromStride, PixelOrder order, uint8_t* to, int toStride,
               int width, int height) {
    if (order == PixelOrder::bgr)
        libyuv::ARGBCopy(from, fromStride, to, toStride, width, height);
    else // libyuv's "ABGR" is R, G, B, A in memory; its "ARGB" is B, G, R, A.
        libyuv::ABGRToARGB(from, fromStride, to, toStride, width, height);
}

} // namespace

void copyPicture(const StreamPicture& picture, PixelRect source, BgraView out) {
    if (out.isEmpty())
        return;
    // The part of out that shows picture pixels: inside source, the picture and out.
    const int x0 = std::max(0, -source.x);
    const int y0 = std::max(0, -source.y);
    const int x1 = std::min({source.width, picture.width - source.x, out.width});
    const int y1 = std::min({source.height, picture.height - source.y, out.height});
    if (!picture.data || x1 <= x0 || y1 <= y0) {
        clearRows(out, 0, out.height, 0, out.width);
        return;
    }
    clearRows(out, 0, y0, 0, out.width);
    clearRows(out, y1, out.height, 0, out.width);
    clearRows(out, y0, y1, 0, x0);
    clearRows(out, y0, y1, x1, out.width);
    const uint8_t* from =
        picture.data + ptrdiff_t(source.y + y0) * picture.stride + ptrdiff_t(source.x + x0) * 4;
    copyBlock(from, picture.stride, picture.order, out.row(y0) + ptrdiff_t(x0) * 4, out.stride,
              x1 - x0, y1 - y0);
}

std::optional<CursorUpdate> readCursorMeta(const void* data, size_t size) {
    if (!data || size < sizeof(spa_meta_cursor))
        return std::nullopt;
    spa_meta_cursor cursor;
    std::memcpy(&cursor, data, sizeof cursor);
    if (cursor.id == 0)
        return std::nullopt;
    CursorUpdate update;
    update.x = cursor.position.x;
    update.y = cursor.position.y;
    if (cursor.bitmap_offset == 0)
        return update;
    if (cursor.bitmap_offset < sizeof(spa_meta_cursor) ||
        uint64_t(cursor.bitmap_offset) + sizeof(spa_meta_bitmap) > size)
        return std::nullopt;
    spa_meta_bitmap bitmap;
    std::memcpy(&bitmap, static_cast<const uint8_t*>(data) + cursor.bitmap_offset, sizeof bitmap);
    if (bitmap.format == SPA_VIDEO_FORMAT_UNKNOWN)
        return update; // no new picture
    update.pictureChanged = true;
    update.hotspotX = cursor.hotspot.x;
    update.hotspotY = cursor.hotspot.y;
    const int width = int(bitmap.size.width);
    const int height = int(bitmap.size.height);
    if (bitmap.offset == 0 || width == 0 || height == 0)
        return update; // invisible
    const uint64_t start = uint64_t(cursor.bitmap_offset) + bitmap.offset;
    if (width > 1024 || height > 1024 || bitmap.stride < width * 4 ||
        start + uint64_t(bitmap.stride) * uint64_t(height - 1) + uint64_t(width) * 4 > size)
        return std::nullopt;
    const uint8_t* pixels = static_cast<const uint8_t*>(data) + start;
    BgraImage image(width, height);
    BgraView to = image.view();
    switch (bitmap.format) {
    case SPA_VIDEO_FORMAT_BGRA:
        libyuv::ARGBCopy(pixels, bitmap.stride, to.data, to.stride, width, height);
        break;
    case SPA_VIDEO_FORMAT_RGBA:
        libyuv::ABGRToARGB(pixels, bitmap.stride, to.data, to.stride, width, height);
        break;
    case SPA_VIDEO_FORMAT_ARGB: // A, R, G, B in memory: libyuv's "BGRA"
        libyuv::BGRAToARGB(pixels, bitmap.stride, to.data, to.stride, width, height);
        break;
    case SPA_VIDEO_FORMAT_ABGR: // A, B, G, R in memory: libyuv's "RGBA"
        libyuv::RGBAToARGB(pixels, bitmap.stride, to.data, to.stride, width, height);
        break;
    default:
        return std::nullopt;
    }
    // The desktops hand their cursor sprites premultiplied, as the contract wants them. Colour
    // above its alpha is no premultiplied pixel (OVER would overflow it): it is clamped. A
    // picture without one visible pixel shows no cursor.
    bool visible = false;
    for (int y = 0; y < height; ++y) {
        uint8_t* p = to.row(y);
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = std::min(p[0], p[3]);
            p[1] = std::min(p[1], p[3]);
            p[2] = std::min(p[2], p[3]);
            visible = visible || p[3] != 0;
        }
    }
    if (visible)
        update.image = std::move(image);
    return update;
}

} // namespace spulwerk::pipewire
