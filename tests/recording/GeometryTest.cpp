// Capture geometry and the mapping of pointer positions into the recorded picture.
#include "recording/Geometry.h"
#include "recording/PointerMapping.h"

#include <gtest/gtest.h>

#include <map>

using namespace spulwerk;

namespace spulwerk {
void PrintTo(const PicturePosition& p, std::ostream* out) {
    *out << "px " << p.px << " py " << p.py << " nx " << p.nx << " ny " << p.ny;
}
void PrintTo(const Point& p, std::ostream* out) {
    *out << "(" << p.x << ", " << p.y << ")";
}
} // namespace spulwerk

namespace {

class FixedLayout : public DisplayLayout {
public:
    std::map<uint32_t, Rect> displays;
    std::vector<Rect> screens;

    std::optional<Rect> displayBounds(uint32_t displayID) const override {
        auto found = displays.find(displayID);
        if (found == displays.end())
            return std::nullopt;
        return found->second;
    }
    std::vector<Rect> screenFrames() const override { return screens; }
};

FixedLayout twoDisplays() {
    FixedLayout layout;
    layout.displays = {{1, {0, 0, 1512, 982}}, {7, {1512, 0, 1920, 1080}}};
    layout.screens = {{0, 0, 1512, 982}, {1512, -98, 1920, 1080}};
    return layout;
}

struct SourcePixelCase {
    const char* name;
    uint32_t displayID;
    Rect content;
    double scale;
    Size pixels;
    Point global;
    Point pixel;
    Point fraction;
};

// Test names and failures show the case by its name.
void PrintTo(const SourcePixelCase& c, std::ostream* out) {
    *out << c.name;
}

class SourcePixel : public testing::TestWithParam<SourcePixelCase> {};

TEST_P(SourcePixel, MapsGlobalPointsIntoThePicture) {
    const SourcePixelCase& c = GetParam();
    const Geometry geometry(c.displayID, c.content, c.scale, c.pixels, twoDisplays());
    const Point pixel = geometry.sourcePixel(c.global);
    EXPECT_DOUBLE_EQ(pixel.x, c.pixel.x);
    EXPECT_DOUBLE_EQ(pixel.y, c.pixel.y);
    const Point fraction = geometry.normalized(pixel);
    EXPECT_DOUBLE_EQ(fraction.x, c.fraction.x);
    EXPECT_DOUBLE_EQ(fraction.y, c.fraction.y);
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, SourcePixel,
    testing::Values(
        SourcePixelCase{"RetinaDisplay",
                        1,
                        {0, 0, 1512, 982},
                        2,
                        {3024, 1964},
                        {100, 50},
                        {200, 100},
                        {200.0 / 3024, 100.0 / 1964}},
        SourcePixelCase{"RegionOnSecondDisplay",
                        7,
                        {200, 100, 640, 360},
                        1,
                        {640, 360},
                        {1812, 150},
                        {100, 50},
                        {100.0 / 640, 50.0 / 360}},
        SourcePixelCase{"LeftOfTheDisplayIsNotClamped",
                        7,
                        {0, 0, 1920, 1080},
                        1,
                        {1920, 1080},
                        {1500, 1200},
                        {-12, 1200},
                        {-12.0 / 1920, 1200.0 / 1080}},
        SourcePixelCase{
            "NoPixelSize", 1, {0, 0, 1512, 982}, 2, {0, 0}, {100, 50}, {200, 100}, {0, 0}},
        SourcePixelCase{"UnknownDisplayCountsFromTheOrigin",
                        99,
                        {10, 20, 100, 100},
                        1.5,
                        {150, 150},
                        {40, 50},
                        {45, 45},
                        {0.3, 0.3}}),
    [](const testing::TestParamInfo<SourcePixelCase>& param) { return param.param.name; });

TEST(Geometry, TakesTheDisplayBoundsFromTheLayout) {
    const FixedLayout layout = twoDisplays();
    const Geometry second(7, {200, 100, 640, 360}, 1.25, {800, 450}, layout);
    EXPECT_EQ(second.displayBounds(), (Rect{1512, 0, 1920, 1080}));
    EXPECT_EQ(second.contentRect(), (Rect{200, 100, 640, 360}));
    EXPECT_EQ(second.pointPixelScale(), 1.25);
    EXPECT_EQ(second.pixelSize(), (Size{800, 450}));
    EXPECT_EQ(Geometry(99, {}, 1, {}, layout).displayBounds(), Rect{});
    EXPECT_EQ(second, Geometry(Rect{1512, 0, 1920, 1080}, {200, 100, 640, 360}, 1.25, {800, 450}));
}

TEST(Geometry, ToolkitPointsFlipAtThePrimaryScreensHeight) {
    FixedLayout layout = twoDisplays();
    EXPECT_EQ(Geometry::globalPoint({10, 0}, layout), (Point{10, 982}));
    EXPECT_EQ(Geometry::globalPoint({10, 982}, layout), (Point{10, 0}));
    // A point on the taller second screen still flips at the primary's height.
    EXPECT_EQ(Geometry::globalPoint({2000, 1000}, layout), (Point{2000, -18}));
    layout.screens.clear();
    EXPECT_EQ(Geometry::globalPoint({10, 20}, layout), (Point{10, -20}));
}

TEST(PointerMapping, WithoutWindowFramesUsesTheCaptureGeometry) {
    const Geometry geometry(Rect{1512, 0, 1920, 1080}, {200, 100, 640, 360}, 2, {1280, 720});
    const PicturePosition position = mapPointerPosition({1812, 150}, 3, geometry, {});
    EXPECT_EQ(position, (PicturePosition{200, 100, 200.0 / 1280, 100.0 / 720}));
}

TEST(PointerMapping, WithWindowFramesUsesTheFrameInEffectAtTheEvent) {
    // Display and content rectangle play no part for a window recording.
    const Geometry geometry(Rect{500, 500, 1, 1}, {30, 30, 1, 1}, 2, {1600, 1200});
    const std::vector<WindowFrameSample> frames = {{1.0, 100, 100, 800, 600},
                                                   {2.0, 150, 120, 800, 600},
                                                   {2.0, 160, 130, 800, 600},
                                                   {4.0, 0, 0, 800, 600}};
    const struct {
        double t;
        Point expected;
    } cases[] = {
        {0.5, {300, 200}},  // before every sample: the first one
        {1.0, {300, 200}},  // exactly at a sample
        {1.99, {300, 200}}, // still the first
        {2.0, {180, 140}},  // two samples at once: the last of them
        {3.9, {180, 140}},  // between samples
        {10.0, {500, 400}}, // after the last sample
    };
    for (const auto& c : cases) {
        const PicturePosition position = mapPointerPosition({250, 200}, c.t, geometry, frames);
        EXPECT_EQ(position, (PicturePosition{c.expected.x, c.expected.y, c.expected.x / 1600,
                                             c.expected.y / 1200}))
            << "t = " << c.t;
    }
    const Geometry noPixels(Rect{}, {}, 1, {0, 0});
    EXPECT_EQ(mapPointerPosition({5, 5}, 1, noPixels, frames), (PicturePosition{-95, -95, 0, 0}));
}

} // namespace
