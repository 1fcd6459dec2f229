// The bubble's own scaler must give pixman's bytes: its bilinear weights, its rounding of the
// sample point, its transparent outside at every edge of the picture, its masked OVER with
// saturation. pixman itself is the oracle, over translucent pictures and destinations, masks
// with every kind of coverage, scales up and down and pictures that end inside the rectangle.
#include "render/MaskedScaler.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <random>
#include <vector>

namespace spulwerk {
namespace {

struct ScalerCase {
    const char* name;
    int imageWidth, imageHeight;
    double scale;     // destination pixels per picture pixel
    double left, top; // the picture's top-left corner in the destination
};
void PrintTo(const ScalerCase& c, std::ostream* os) {
    *os << c.name;
}

uint32_t randomPremultiplied(std::mt19937& random) {
    const uint32_t alpha = random() % 3 == 0 ? random() % 256 : 255;
    uint32_t pixel = alpha << 24;
    for (int shift = 0; shift < 24; shift += 8)
        pixel |= (random() % (alpha + 1)) << shift;
    return pixel;
}

BgraImage randomImage(int width, int height, std::mt19937& random) {
    BgraImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.view().pixels(y)[x] = randomPremultiplied(random);
    return image;
}

class MaskedScalerVsPixman : public ::testing::TestWithParam<ScalerCase> {};

TEST_P(MaskedScalerVsPixman, givesPixmansBytesOverEveryCoveredPixel) {
    const ScalerCase& c = GetParam();
    constexpr int width = 83, height = 61, maskStride = 84; // a8 rows: 4-byte multiples
    std::mt19937 random(static_cast<unsigned>(c.imageWidth * 131 + c.imageHeight));
    const BgraImage image = randomImage(c.imageWidth, c.imageHeight, random);
    const BgraImage destination = randomImage(width, height, random);
    // Coverage: runs of none and full, with partial values between, as a disc's edge has.
    std::vector<uint8_t> mask(static_cast<size_t>(maskStride) * height);
    for (uint8_t& m : mask) {
        const uint32_t kind = random() % 4;
        m = kind == 0 ? 0 : kind == 1 ? static_cast<uint8_t>(random() % 256) : 255;
    }

    FixedScale scale;
    scale.unitX = scale.unitY = pixman_double_to_fixed(1 / c.scale);
    scale.offsetX = pixman_double_to_fixed(-c.left / c.scale);
    scale.offsetY = pixman_double_to_fixed(-c.top / c.scale);

    BgraImage expected(width, height);
    BgraImage actual(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            expected.view().pixels(y)[x] = actual.view().pixels(y)[x] =
                destination.view().pixels(y)[x];

    pixman_image_t* source = pixman_image_create_bits(
        PIXMAN_a8r8g8b8, image.width(), image.height(),
        reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(image.data())), image.stride());
    pixman_transform_t transform;
    pixman_transform_init_identity(&transform);
    transform.matrix[0][0] = scale.unitX;
    transform.matrix[0][2] = scale.offsetX;
    transform.matrix[1][1] = scale.unitY;
    transform.matrix[1][2] = scale.offsetY;
    pixman_image_set_transform(source, &transform);
    pixman_image_set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(source, PIXMAN_REPEAT_NONE);
    pixman_image_t* maskImage = pixman_image_create_bits(
        PIXMAN_a8, width, height, reinterpret_cast<uint32_t*>(mask.data()), maskStride);
    pixman_image_t* target =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height,
                                 reinterpret_cast<uint32_t*>(expected.data()), expected.stride());
    pixman_image_composite32(PIXMAN_OP_OVER, source, maskImage, target, 0, 0, 0, 0, 0, 0, width,
                             height);
    pixman_image_unref(target);
    pixman_image_unref(maskImage);
    pixman_image_unref(source);

    // Rows drawn over stretches that start and end anywhere, the rest left alone.
    MaskedScaler scaler(image.view(), scale, 0, width);
    int frontier = 0;
    for (int y = 0; y < height; ++y) {
        const int from = y % 7, to = width - y % 5;
        scaler.prefetchRow(y, from, to, frontier);
        scaler.drawRow(y, from, to, mask.data() + static_cast<size_t>(y) * maskStride + from,
                       actual.view().pixels(y) + from);
        for (int x = 0; x < width; ++x) {
            const bool drawn = x >= from && x < to;
            const uint32_t want =
                drawn ? expected.view().pixels(y)[x] : destination.view().pixels(y)[x];
            ASSERT_EQ(actual.view().pixels(y)[x], want) << "at " << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, MaskedScalerVsPixman,
                         ::testing::Values(ScalerCase{"bubbleDownscale", 160, 90, 0.52, -20.3,
                                                      -3.7},
                                           ScalerCase{"pictureEndsInside", 40, 30, 1.37, 6.6, 9.2},
                                           ScalerCase{"strongDownscale", 300, 250, 0.3, -1.1, -0.4},
                                           ScalerCase{"exactPixels", 90, 70, 1, -3, -2},
                                           ScalerCase{"upscaleHalfPixel", 30, 20, 3.5, 0.5, -0.5},
                                           ScalerCase{"narrowPicture", 2, 40, 2.25, 30.25, 1.75}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace spulwerk
