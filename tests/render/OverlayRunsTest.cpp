// A tile kept as runs must composite exactly as the tile itself does, whatever mix of shades,
// colours and transparent gaps (short ones inside a run, long ones between runs) a row has,
// and clipped to any columns: a run cut at the wrong pixel, or a shade stored with its colour
// lost, shows as a wrong byte.
#include "render/OverlayRuns.h"
#include "render/PixelOps.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace spulwerk {
namespace {

TEST(OverlayRuns, compositeTheTilesBytesClippedToAnyColumns) {
    constexpr int canvasWidth = 160, width = 120, height = 40, tileX = 23, tileY = 5;
    std::mt19937 random(7);
    BgraTile tile;
    tile.x = tileX;
    tile.y = tileY;
    tile.image.reset(width, height);
    for (int y = 0; y < height; ++y) {
        uint32_t* row = tile.image.view().pixels(y);
        for (int x = 0; x < width;) {
            // Stretches of one kind and of random length, the last one cut by the tile's edge.
            const int kind = static_cast<int>(random() % 4);
            const int length = 1 + static_cast<int>(random() % 30);
            for (int end = std::min(width, x + length); x < end; ++x) {
                const uint32_t alpha = 1 + random() % 255;
                const uint32_t grey = random() % (alpha + 1);
                row[x] = kind == 0   ? 0u
                         : kind == 1 ? alpha << 24
                                     : alpha << 24 | grey << 16 | grey << 8 | (random() % 2) * grey;
            }
        }
    }
    const OverlayRuns runs(tile);
    ASSERT_EQ(runs.x(), tileX);
    ASSERT_EQ(runs.y(), tileY);
    ASSERT_EQ(runs.height(), height);

    struct Columns {
        int left, right;
    };
    for (const Columns columns : {Columns{0, canvasWidth}, Columns{tileX + 17, tileX + 18},
                                  Columns{30, 101}, Columns{tileX + width - 5, canvasWidth}}) {
        for (int y = 0; y < height; ++y) {
            std::vector<uint32_t> expected(canvasWidth), actual(canvasWidth);
            for (uint32_t& pixel : expected)
                pixel = 0xff000000u | (random() & 0xffffffu);
            actual = expected;
            const int from = std::max(columns.left, tileX);
            const int to = std::min(columns.right, tileX + width);
            pixel::overPixels(expected.data() + from, tile.image.view().pixels(y) + (from - tileX),
                              to - from);
            runs.prefetchRows(y, y + 1);
            runs.drawRow(y, actual.data(), columns.left, columns.right);
            ASSERT_EQ(actual, expected)
                << "row " << y << ", columns " << columns.left << " to " << columns.right;
        }
    }
}

} // namespace
} // namespace spulwerk
