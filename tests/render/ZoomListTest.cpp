// The zoom list in effect and the crop rectangle it filters clicks with.
#include "render/ZoomList.h"
#include "render/CropRect.h"
#include "support/PointerSamples.h"

#include <gtest/gtest.h>

using namespace spulwerk;

namespace {

using test::clickAt;

TEST(CropRect, FractionsAreLimitedAndRoundedHalfAwayFromZero) {
    ProjectSettings settings;
    settings.cropLeft = 0.5;   // limited to 0.4
    settings.cropRight = -0.1; // counts as 0
    settings.cropTop = 0.125;  // 12.5 px of 100 -> 13
    settings.cropBottom = 0.0;
    Rect crop = cropRect(settings, 1000, 100);
    EXPECT_EQ(crop, (Rect{400, 13, 600, 88}));
}

TEST(ZoomList, StoredZoomsAreUsedAsTheyAreButSorted) {
    ProjectSettings settings;
    settings.zooms = std::vector<ZoomSpec>{{5, 6, 2, {}}, {1, 2, 1.5, {}}};
    PointerTrack track;
    track.events = {clickAt(3, 10, 10)};
    auto specs = effectiveZoomSpecs(settings, track, 100, 100, {0, 0, 100, 100}, {});
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].start, 1);
    EXPECT_EQ(specs[1].start, 5);
}

TEST(ZoomList, AnEmptyStoredListMeansNoZooms) {
    ProjectSettings settings;
    settings.zooms = std::vector<ZoomSpec>{};
    PointerTrack track;
    track.events = {clickAt(3, 10, 10)};
    EXPECT_TRUE(effectiveZoomSpecs(settings, track, 100, 100, {0, 0, 100, 100}, {}).empty());
}

TEST(ZoomList, ClicksOutsideTheCropCauseNoZoom) {
    ProjectSettings settings;
    PointerTrack track;
    // The crop's right and bottom edges are outside it.
    track.events = {clickAt(1, 5, 50), clickAt(10, 80, 50), clickAt(20, 30, 50),
                    clickAt(30, 50, 90)};
    Rect crop{10, 0, 70, 90};
    auto specs = effectiveZoomSpecs(settings, track, 100, 100, crop, {});
    ASSERT_EQ(specs.size(), 1u);
    ASSERT_FALSE(specs[0].focus.empty());
    EXPECT_DOUBLE_EQ(specs[0].focus[0].x, 0.3);
}

} // namespace
