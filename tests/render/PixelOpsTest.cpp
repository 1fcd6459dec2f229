// The grouped scaler row must give exactly what the plain bilinear kernel gives, whatever the
// scale, the row's length and the alignment of the output; this is where an off-by-one in the
// plan's head, lead, groups and trail would show as a wrong pixel at a row's ends. The pixels
// a row carries out along the way must arrive whole, and no others.
#include "render/PixelOps.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace spulwerk {
namespace {

struct ScaleCase {
    const char* name;
    int sourceWidth;
    int outputWidth;
    int cropLeft; // first source column read, as a crop would have it
};
void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << c.name;
}

class PixelScaleRow : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(PixelScaleRow, matchesThePlainKernelAtEveryOutputAlignment) {
    const ScaleCase& c = GetParam();
    std::mt19937 random(c.sourceWidth * 31 + c.outputWidth);
    std::vector<uint32_t> row0(size_t(c.sourceWidth)), row1(size_t(c.sourceWidth));
    for (size_t i = 0; i < row0.size(); ++i) {
        // Premultiplied pixels, some of them translucent.
        uint32_t alpha = i % 7 == 0 ? random() % 256 : 255;
        auto channel = [&] {
            return uint32_t(random() % (alpha + 1));
        };
        row0[i] = alpha << 24 | channel() << 16 | channel() << 8 | channel();
        row1[i] = 0xFF000000u | (random() & 0xFFFFFF);
    }

    pixel::ColumnSampling sampling;
    const int usable = c.sourceWidth - c.cropLeft;
    for (int n = 0; n < c.outputWidth; ++n) {
        double u = c.cropLeft + (n + 0.5) * usable / c.outputWidth - 0.5;
        int x0 = std::clamp(int(std::floor(u)), c.cropLeft, c.sourceWidth - 2);
        int weight = std::clamp(int(std::lround((u - x0) * pixel::weightOne)), 0, 64);
        sampling.index.push_back(x0);
        sampling.weights.push_back(pixel::packHorizontalWeight(weight));
    }
    sampling.rowLength = c.sourceWidth;

    // An aligned buffer, written from each of the first eight pixel offsets.
    const size_t room = size_t(c.outputWidth) + 16;
    std::unique_ptr<uint32_t, decltype(&std::free)> buffer(
        static_cast<uint32_t*>(std::aligned_alloc(64, room * 4 + 64 - room * 4 % 64)), &std::free);
    std::vector<uint32_t> expected(size_t(c.outputWidth));
    // Finished pixels streamed out alongside, of lengths from none to more than a row holds,
    // to destinations at every alignment.
    std::vector<uint32_t> finished(3000), streamed(3000 + 16);
    for (size_t i = 0; i < finished.size(); ++i)
        finished[i] = uint32_t(random());
    const uint32_t* ahead[2] = {row1.data(), row0.data()};
    for (int rowWeight : {0, 23, 64}) {
        bool expectedOpaque =
            pixel::lerpBilinear(row0.data(), row1.data(), rowWeight, sampling.index.data(),
                                sampling.weights.data(), expected.data(), c.outputWidth);
        pixel::finishStores();
        for (int offset = 0; offset < 8; ++offset) {
            uint32_t* out = buffer.get() + offset;
            std::fill(buffer.get(), buffer.get() + room, 0xDEADBEEFu);
            sampling.plan(out);
            const int streamLength = offset * 997 % 3001;
            std::fill(streamed.begin(), streamed.end(), 0xDEADBEEFu);
            pixel::PixelStream stream(streamed.data() + offset, finished.data(), streamLength);
            bool opaque =
                pixel::scaleRow(sampling, row0.data(), row1.data(), rowWeight, out, &stream, ahead);
            stream.finish();
            pixel::finishStores();
            SCOPED_TRACE(testing::Message() << "row weight " << rowWeight << ", offset " << offset);
            EXPECT_EQ(opaque, expectedOpaque);
            for (int n = 0; n < c.outputWidth; ++n)
                ASSERT_EQ(out[n], expected[size_t(n)]) << "pixel " << n;
            for (int i = 0; i < offset; ++i)
                ASSERT_EQ(buffer.get()[i], 0xDEADBEEFu) << "written before the row";
            for (size_t i = size_t(offset + c.outputWidth); i < room; ++i)
                ASSERT_EQ(buffer.get()[i], 0xDEADBEEFu) << "written after the row";
            for (size_t i = 0; i < streamed.size(); ++i) {
                const bool inside = int(i) >= offset && int(i) < offset + streamLength;
                ASSERT_EQ(streamed[i], inside ? finished[i - size_t(offset)] : 0xDEADBEEFu)
                    << "streamed pixel " << i;
            }
            // A span of the row: its pixels as the whole row has them, nothing outside the
            // row written, and opaque only when they are.
            const int w = c.outputWidth;
            const std::pair<int, int> spans[] = {
                {0, 1}, {3, std::min(w, 21)}, {w / 3, w / 2 + 1}, {std::max(0, w - 5), w}, {0, w}};
            for (const auto& [from, to] : spans) {
                std::fill(buffer.get(), buffer.get() + room, 0xDEADBEEFu);
                const bool spanOpaque = pixel::scaleRowSpan(sampling, row0.data(), row1.data(),
                                                            rowWeight, out, from, to);
                for (int n = from; n < to; ++n) {
                    ASSERT_EQ(out[n], expected[size_t(n)]) << "span pixel " << n;
                    if (spanOpaque) {
                        ASSERT_EQ(out[n] >> 24, 255u) << "span pixel " << n;
                    }
                }
                for (int i = 0; i < offset; ++i)
                    ASSERT_EQ(buffer.get()[i], 0xDEADBEEFu) << "span written before the row";
                for (size_t i = size_t(offset + w); i < room; ++i)
                    ASSERT_EQ(buffer.get()[i], 0xDEADBEEFu) << "span written after the row";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scales, PixelScaleRow,
    ::testing::Values(ScaleCase{"sameSize", 64, 64, 0}, ScaleCase{"slightlySmaller", 301, 270, 0},
                      ScaleCase{"studio1440p", 3024, 1974, 0}, ScaleCase{"exactHalf", 400, 200, 0},
                      ScaleCase{"justBelowHalf", 3024, 1480, 0}, ScaleCase{"third", 900, 300, 0},
                      ScaleCase{"cropped", 1000, 611, 137}, ScaleCase{"enlarged", 50, 173, 0},
                      ScaleCase{"onePixel", 8, 1, 0}, ScaleCase{"fewPixels", 13, 7, 0},
                      ScaleCase{"oneGroupAndABit", 20, 13, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// Tiles are laid over the frame with overPixels instead of pixman: the same bytes as pixman's
// OVER, for transparent, opaque and translucent runs of every length around the eight-pixel
// steps.
TEST(PixelOver, givesPixmansBytes) {
    std::mt19937 random(7);
    constexpr int width = 67, height = 24;
    std::vector<uint32_t> tile(size_t(width * height)), frame(tile.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows alternate between runs of one kind and a mix of all.
            const int kind = y % 4 == 3 ? int(random() % 3) : (y + x / 9) % 3;
            const uint32_t alpha = kind == 0 ? 0 : kind == 1 ? 255 : uint32_t(random() % 256);
            auto channel = [&] {
                return uint32_t(random() % (alpha + 1));
            };
            tile[size_t(y * width + x)] =
                alpha << 24 | channel() << 16 | channel() << 8 | channel();
            const uint32_t below = uint32_t(random() % 256);
            frame[size_t(y * width + x)] = below << 24 | uint32_t(random() % (below + 1)) << 16 |
                                           uint32_t(random() % (below + 1)) << 8 |
                                           uint32_t(random() % (below + 1));
        }
    }
    std::vector<uint32_t> expected = frame, actual = frame;
    pixman_image_t* source =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, tile.data(), width * 4);
    pixman_image_t* destination =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, expected.data(), width * 4);
    pixman_image_composite32(PIXMAN_OP_OVER, source, nullptr, destination, 0, 0, 0, 0, 0, 0, width,
                             height);
    pixman_image_unref(source);
    pixman_image_unref(destination);
    // Each row from its own first column and with its own length.
    for (int y = 0; y < height; ++y) {
        const int from = y % 5, count = width - from - y;
        pixel::overPixels(actual.data() + y * width + from, tile.data() + y * width + from, count);
        for (int x = 0; x < width; ++x) {
            const bool laid = x >= from && x < from + count;
            const size_t i = size_t(y * width + x);
            ASSERT_EQ(actual[i], laid ? expected[i] : frame[i]) << "row " << y << ", pixel " << x;
        }
    }
}

} // namespace
} // namespace spulwerk
