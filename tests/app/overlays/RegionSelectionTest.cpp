// The region picker's geometry: the rectangle handed back, the minimum size, the label.
#include "app/overlays/RegionSelection.h"

#include <gtest/gtest.h>

namespace spulwerk {
namespace {

// Positions in Qt's top-down coordinates of a 1512 × 982 screen. The drag from (100.4, 200.6)
// to (500.2, 600.5) measured from the bottom is (100.4, 781.4) → (500.2, 381.5) here.
const QSizeF screen(1512, 982);

TEST(RegionSelectionTest, TheExampleDragShows399AndYields400SquareAt100x382) {
    for (bool reversed : {false, true}) {
        RegionSelection selection(screen);
        QPointF a(100.4, 781.4), b(500.2, 381.5);
        if (reversed)
            std::swap(a, b);
        selection.press(a);
        selection.move(b);
        EXPECT_TRUE(selection.showsSelection());
        EXPECT_EQ(selection.sizeLabel(), QStringLiteral("399 \u00d7 399"));
        auto result = selection.release(b);
        ASSERT_TRUE(result) << reversed;
        EXPECT_EQ(RegionSelection::rounded(*result), QRect(100, 382, 400, 400)) << reversed;
    }
}

TEST(RegionSelectionTest, RoundingTakesHalvesAwayFromZero) {
    struct Case {
        QRectF in;
        QRect out;
    } cases[] = {
        {{0.5, 1.5, 60.5, 61.49}, {1, 2, 61, 61}},
        {{2.49, 2.51, 99.5, 100.5}, {2, 3, 100, 101}},
        // Screens left of or above the primary one have negative coordinates.
        {{-0.5, -1.5, 60, 60}, {-1, -2, 60, 60}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RegionSelection::rounded(c.in), c.out) << c.in.x();
}

TEST(RegionSelectionTest, SelectionsUnder60PointsAndClicksGiveNone) {
    struct Case {
        QPointF from, to;
        bool result;
    } cases[] = {
        {{100, 100}, {159, 300}, false}, // 59 × 200
        {{100, 100}, {300, 159}, false}, // 200 × 59
        {{100, 100}, {100, 100}, false}, // a click
        {{100, 100}, {160, 160}, true},  // exactly 60 × 60
    };
    for (const Case& c : cases) {
        RegionSelection selection(screen);
        selection.press(c.from);
        EXPECT_EQ(selection.release(c.to).has_value(), c.result) << c.to.x() << "," << c.to.y();
    }
    RegionSelection noPress(screen);
    EXPECT_FALSE(noPress.release({400, 400}));
}

TEST(RegionSelectionTest, TheHintStaysUntilTheDragIsWiderThanTwoPoints) {
    RegionSelection selection(screen);
    EXPECT_FALSE(selection.showsSelection());
    selection.press({100, 100});
    selection.move({102, 400}); // tall but two points wide
    EXPECT_FALSE(selection.showsSelection());
    selection.move({102.5, 100});
    EXPECT_TRUE(selection.showsSelection());
}

TEST(RegionSelectionTest, TheSizeLabelSitsBelowTheSelectionButNotOffTheScreen) {
    RegionSelection selection(screen);
    selection.press({100, 100});
    selection.move({300, 400});
    EXPECT_EQ(selection.sizeLabelCentre(), QPointF(200, 418));
    selection.move({300, 982}); // reaches the bottom edge
    EXPECT_EQ(selection.sizeLabelCentre(), QPointF(200, 968));
}

} // namespace
} // namespace spulwerk
