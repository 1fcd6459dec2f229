// A stream's picture copied into a capture frame (crop, black beyond the picture, byte order)
// and the cursor metadata read from a buffer, malformed metadata included.
#include "platform/pipewire/StreamPicture.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace spulwerk::pipewire {
namespace {

// A 8 × 6 picture whose pixel (x, y) is B = x, G = y, R = 0x80, fourth byte 0xff, in the
// stream's byte order.
std::vector<uint8_t> pictureBytes(PixelOrder order, int stride) {
    std::vector<uint8_t> bytes(size_t(stride) * 6, 0xee);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* p = bytes.data() + y * stride + x * 4;
            const uint8_t bgra[4] = {uint8_t(x), uint8_t(y), 0x80, 0xff};
            if (order == PixelOrder::bgr)
                std::memcpy(p, bgra, 4);
            else {
                const uint8_t rgba[4] = {bgra[2], bgra[1], bgra[0], bgra[3]};
                std::memcpy(p, rgba, 4);
            }
        }
    return bytes;
}

uint32_t expectedAt(int x, int y) {
    return 0xff000000u | 0x80u << 16 | uint32_t(y) << 8 | uint32_t(x);
}

struct CopyCase {
    const char* name;
    PixelOrder order;
    PixelRect source;
    int outWidth, outHeight;
};

class CopyPictureTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyPictureTest, everyPixelIsTheSourcesOrBlack) {
    const CopyCase c = GetParam();
    const int stride = 8 * 4 + 12; // rows padded, as producers do
    const std::vector<uint8_t> bytes = pictureBytes(c.order, stride);
    const StreamPicture picture{bytes.data(), 8, 6, stride, c.order};
    BgraImage out(c.outWidth, c.outHeight);
    std::memset(out.data(), 0x55, size_t(out.stride()) * size_t(c.outHeight));
    copyPicture(picture, c.source, out.view());
    for (int y = 0; y < c.outHeight; ++y)
        for (int x = 0; x < c.outWidth; ++x) {
            const int sx = c.source.x + x, sy = c.source.y + y;
            const bool inside =
                x < c.source.width && y < c.source.height && sx >= 0 && sy >= 0 && sx < 8 && sy < 6;
            EXPECT_EQ(out.view().pixels(y)[x], inside ? expectedAt(sx, sy) : 0u)
                << c.name << " at " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyPictureTest,
    ::testing::Values(CopyCase{"whole", PixelOrder::bgr, {0, 0, 8, 6}, 8, 6},
                      CopyCase{"rgbOrder", PixelOrder::rgb, {0, 0, 8, 6}, 8, 6},
                      CopyCase{"region", PixelOrder::bgr, {2, 1, 4, 3}, 4, 3},
                      CopyCase{"beyondTheRightAndBottom", PixelOrder::rgb, {5, 4, 6, 4}, 6, 4},
                      CopyCase{"beforeTheLeftAndTop", PixelOrder::bgr, {-2, -1, 5, 4}, 5, 4},
                      CopyCase{"windowSmallerThanTheFrame", PixelOrder::bgr, {1, 1, 3, 2}, 6, 5},
                      CopyCase{"windowLargerThanTheFrame", PixelOrder::bgr, {0, 0, 8, 6}, 5, 4},
                      CopyCase{"nothingInside", PixelOrder::bgr, {20, 20, 4, 4}, 4, 4}),
    [](const auto& param) { return std::string(param.param.name); });

// Cursor metadata as a producer writes it: cursor, then bitmap, then pixels.
std::vector<uint8_t> cursorMeta(uint32_t id, uint32_t bitmapFormat, int width, int height,
                                bool withBitmap = true) {
    const size_t pixelsAt = sizeof(spa_meta_bitmap);
    std::vector<uint8_t> meta(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) +
                              size_t(width * height * 4));
    spa_meta_cursor cursor{};
    cursor.id = id;
    cursor.position = {300, 200};
    cursor.hotspot = {3, 4};
    cursor.bitmap_offset = withBitmap ? sizeof(spa_meta_cursor) : 0;
    std::memcpy(meta.data(), &cursor, sizeof cursor);
    spa_meta_bitmap bitmap{};
    bitmap.format = bitmapFormat;
    bitmap.size = {uint32_t(width), uint32_t(height)};
    bitmap.stride = width * 4;
    bitmap.offset = width > 0 ? uint32_t(pixelsAt) : 0;
    std::memcpy(meta.data() + sizeof cursor, &bitmap, sizeof bitmap);
    uint8_t* pixels = meta.data() + sizeof cursor + pixelsAt;
    for (int i = 0; i < width * height; ++i) {
        const uint8_t rgba[4] = {0x10, 0x20, 0x30, 0x40}; // premultiplied
        std::memcpy(pixels + i * 4, rgba, 4);
    }
    return meta;
}

TEST(CursorMeta, aBitmapBecomesABgraPictureWithItsHotspotAndPosition) {
    const std::vector<uint8_t> meta = cursorMeta(1, SPA_VIDEO_FORMAT_RGBA, 24, 24);
    auto update = readCursorMeta(meta.data(), meta.size());
    ASSERT_TRUE(update);
    EXPECT_EQ(update->x, 300);
    EXPECT_EQ(update->y, 200);
    ASSERT_TRUE(update->pictureChanged);
    ASSERT_TRUE(update->image);
    EXPECT_EQ(update->image->width(), 24);
    EXPECT_EQ(update->hotspotX, 3);
    EXPECT_EQ(update->hotspotY, 4);
    const uint8_t* p = update->image->view().row(23) + 23 * 4;
    EXPECT_EQ((std::vector<uint8_t>{p[0], p[1], p[2], p[3]}),
              (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x40}));
}

TEST(CursorMeta, movesWithoutABitmapKeepThePictureAndAnEmptyBitmapHidesIt) {
    const std::vector<uint8_t> move = cursorMeta(1, SPA_VIDEO_FORMAT_RGBA, 0, 0, false);
    auto moved = readCursorMeta(move.data(), move.size());
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->pictureChanged);
    const std::vector<uint8_t> hidden = cursorMeta(1, SPA_VIDEO_FORMAT_RGBA, 0, 0);
    auto gone = readCursorMeta(hidden.data(), hidden.size());
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->pictureChanged);
    EXPECT_FALSE(gone->image);
}

TEST(CursorMeta, noCursorAndMalformedMetadataGiveNothing) {
    const std::vector<uint8_t> none = cursorMeta(0, SPA_VIDEO_FORMAT_RGBA, 8, 8);
    EXPECT_FALSE(readCursorMeta(none.data(), none.size()));
    std::vector<uint8_t> cut = cursorMeta(1, SPA_VIDEO_FORMAT_RGBA, 8, 8);
    EXPECT_FALSE(readCursorMeta(cut.data(), cut.size() - 1)) << "pixels beyond the metadata";
    std::vector<uint8_t> farBitmap = cursorMeta(1, SPA_VIDEO_FORMAT_RGBA, 8, 8);
    const uint32_t offset = 1u << 30;
    std::memcpy(farBitmap.data() + offsetof(spa_meta_cursor, bitmap_offset), &offset,
                sizeof offset);
    EXPECT_FALSE(readCursorMeta(farBitmap.data(), farBitmap.size()));
    const std::vector<uint8_t> yuv = cursorMeta(1, SPA_VIDEO_FORMAT_I420, 8, 8);
    EXPECT_FALSE(readCursorMeta(yuv.data(), yuv.size())) << "an unknown bitmap format";
    EXPECT_FALSE(readCursorMeta(nullptr, 0));
}

} // namespace
} // namespace spulwerk::pipewire
