// The rubber band of mask drawing without a window: the rectangle of a drag in any direction,
// and which drags are too small to count.
#include "studio/MaskDrag.h"

#include <gtest/gtest.h>

#include <vector>

namespace spulwerk::test {
namespace {

TEST(MaskDrag, ADragGivesItsRectangleInEveryDirectionWhenLargeEnough) {
    struct Case {
        const char* name;
        Point from;
        std::vector<Point> moves;
        std::optional<Rect> finished;
    };
    const std::vector<Case> cases = {
        {"down and right", {10, 20}, {{50, 40}, {110, 80}}, Rect{10, 20, 100, 60}},
        {"up and left", {110, 80}, {{10, 20}}, Rect{10, 20, 100, 60}},
        {"up and right", {10, 80}, {{110, 20}}, Rect{10, 20, 100, 60}},
        {"beyond the view", {10, 10}, {{-30, 500}}, Rect{-30, 10, 40, 490}},
        {"back to where it began", {10, 10}, {{80, 80}, {12, 12}}, std::nullopt},
        {"four points wide", {10, 10}, {{14, 80}}, std::nullopt},
        {"four points high", {10, 10}, {{80, 6}}, std::nullopt},
        {"just over four both ways", {10, 10}, {{14.5, 5.5}}, Rect{10, 5.5, 4.5, 4.5}},
        {"a click", {10, 10}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaskDrag drag;
        drag.press(c.from);
        EXPECT_TRUE(drag.active());
        EXPECT_FALSE(drag.currentRect());
        for (Point p : c.moves)
            EXPECT_TRUE(drag.move(p));
        EXPECT_EQ(drag.release(), c.finished);
        EXPECT_FALSE(drag.active());
        EXPECT_FALSE(drag.currentRect());
    }
}

TEST(MaskDrag, NothingIsDrawnWithoutAPressAndAResetDropsTheDrag) {
    MaskDrag drag;
    EXPECT_FALSE(drag.move({50, 50}));
    EXPECT_FALSE(drag.currentRect());
    EXPECT_EQ(drag.release(), std::nullopt);

    drag.press({0, 0});
    drag.move({100, 100});
    drag.reset();
    EXPECT_FALSE(drag.move({120, 120}));
    EXPECT_EQ(drag.release(), std::nullopt);

    // A second press starts afresh from its own point.
    drag.press({0, 0});
    drag.move({100, 100});
    drag.press({200, 200});
    EXPECT_FALSE(drag.currentRect());
    drag.move({210, 260});
    EXPECT_EQ(drag.release(), (Rect{200, 200, 10, 60}));
}

} // namespace
} // namespace spulwerk::test
