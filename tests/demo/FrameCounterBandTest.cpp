// The frame counter band: read back at several picture sizes, after scaling, and refused
// when two frames are blended.
#include "demo/FrameCounterBand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace spulwerk;

namespace {

// A busy coloured picture, so that the reader cannot lean on a uniform surrounding.
void paintNoise(BgraImage& image) {
    uint32_t seed = 12345;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            image.view().pixels(y)[x] = 0xff000000u | (seed >> 8);
        }
}

// Box filter by 2 in each direction, as an export to half the height would scale.
BgraImage halve(const BgraImage& source) {
    BgraImage out(source.width() / 2, source.height() / 2);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += source.view().row(2 * y + dy)[(2 * x + dx) * 4 + c];
                out.view().row(y)[x * 4 + c] = static_cast<uint8_t>(sum / 4);
            }
    return out;
}

struct BandCase {
    int width, height;
};

class FrameCounterBandSizes : public testing::TestWithParam<BandCase> {};

TEST_P(FrameCounterBandSizes, ReadsBackEveryBitPattern) {
    const BandCase c = GetParam();
    BgraImage image(c.width, c.height);
    paintNoise(image);
    const FrameCounterBand band = FrameCounterBand::forPicture(c.width, c.height);
    ASSERT_TRUE(FrameCounterBand::fits(c.width, c.height));
    EXPECT_GE(band.block, 16);
    EXPECT_LE(band.area().maxX(), c.width);
    EXPECT_LE(band.area().maxY(), c.height);
    for (int value : {0, 1, 0x5555, 0xaaaa, 12345, 65535}) {
        band.draw(image.view(), value);
        EXPECT_EQ(frameCounterAt(image.view()), value) << c.width << "x" << c.height;
        // Scaled to half the size, the band is found where the source picture put it.
        const BgraImage half = halve(image);
        EXPECT_EQ(frameCounterAt(half.view(), c.width, c.height,
                                 Rect{0, 0, static_cast<double>(half.width()),
                                      static_cast<double>(half.height())}),
                  value);
    }
}

INSTANTIATE_TEST_SUITE_P(FrameCounterBand, FrameCounterBandSizes,
                         testing::Values(BandCase{320, 180}, BandCase{1280, 720},
                                         BandCase{1920, 1080}, BandCase{3840, 2160}),
                         [](const testing::TestParamInfo<BandCase>& param) {
                             return std::to_string(param.param.width) + "x" +
                                    std::to_string(param.param.height);
                         });

TEST(FrameCounterBand, FindsTheBandInsideALargerFrame) {
    BgraImage source(640, 360);
    paintNoise(source);
    FrameCounterBand::forPicture(640, 360).draw(source.view(), 4242);
    // The picture sits at (100, 50) in a frame with a border, as with padding.
    BgraImage frame(840, 460);
    paintNoise(frame);
    for (int y = 0; y < 360; ++y)
        std::memcpy(frame.view().row(50 + y) + 100 * 4, source.view().row(y), 640 * 4);
    EXPECT_EQ(frameCounterAt(frame.view(), 640, 360, Rect{100, 50, 640, 360}), 4242);
}

TEST(FrameCounterBand, ABlendOfTwoFramesIsUnreadable) {
    BgraImage a(320, 180), b(320, 180);
    paintNoise(a);
    paintNoise(b);
    const FrameCounterBand band = FrameCounterBand::forPicture(320, 180);
    band.draw(a.view(), 7);
    band.draw(b.view(), 8);
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320 * 4; ++x)
            a.view().row(y)[x] =
                static_cast<uint8_t>((a.view().row(y)[x] + b.view().row(y)[x]) / 2);
    EXPECT_EQ(frameCounterAt(a.view()), -1);
    EXPECT_EQ(frameCounterAt(BgraConstView{}), -1);
}

} // namespace
