// The size rule and the BGR24 → BGRA conversion, which need no camera.
#include "platform/v4l2/CameraFormat.h"

#include <gtest/gtest.h>

#include <vector>

namespace spulwerk::v4l2 {
namespace {

struct SizeCase {
    const char* label;
    CameraSizeRule rule;
    std::vector<PixelSize> deliverable;
    PixelSize expected;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.label;
}

class CameraSizeRuleTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CameraSizeRuleTest, PicksTheFirstSizeTheCameraDelivers) {
    const SizeCase& c = GetParam();
    const PixelSize current{640, 480};
    PixelSize chosen = chooseCameraSize(c.rule, current, [&](int w, int h) {
        for (PixelSize s : c.deliverable)
            if (s.width == w && s.height == h)
                return true;
        return false;
    });
    EXPECT_EQ(chosen, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CameraSizeRuleTest,
    ::testing::Values(
        SizeCase{
            "fullHdFirst", CameraSizeRule::preferHd, {{1280, 720}, {1920, 1080}}, {1920, 1080}},
        SizeCase{
            "hdWithoutFullHd", CameraSizeRule::preferHd, {{1280, 720}, {640, 480}}, {1280, 720}},
        SizeCase{"neitherKeepsTheDeviceSize", CameraSizeRule::preferHd, {{800, 600}}, {640, 480}},
        SizeCase{
            "deviceFormatIgnoresHd", CameraSizeRule::deviceFormat, {{1920, 1080}}, {640, 480}}),
    [](const ::testing::TestParamInfo<SizeCase>& p) { return p.param.label; });

TEST(Bgr24ToBgra, KeepsChannelOrderMakesOpaqueAndHonoursBothStrides) {
    // Two rows of two pixels, the source padded to 8 bytes a row.
    const std::vector<uint8_t> src = {10, 20, 30, 40, 50, 60, 0xEE, 0xEE,
                                      70, 80, 90, 1,  2,  3,  0xEE, 0xEE};
    BgraImage image(2, 2);
    bgr24ToBgra(src.data(), 8, image.view());
    const uint8_t expected[2][8] = {{10, 20, 30, 255, 40, 50, 60, 255},
                                    {70, 80, 90, 255, 1, 2, 3, 255}};
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(image.view().row(y)[i], expected[y][i]) << "row " << y << " byte " << i;
}

} // namespace
} // namespace spulwerk::v4l2
