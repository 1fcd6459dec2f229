// The grouped scaler row must give exactly what the plain bilinear kernel gives, whatever the
// scale, the row's length and the alignment of the output; this is where an off-by-one in the
// plan's head, lead, groups and trail would show as a wrong pixel at a row's ends. The pixels
// a row carries out along the way must arrive whole, and no others.
#include "render/PixelOps.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace spulwerk
