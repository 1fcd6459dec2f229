// The timeline's model on a real demo recording, as its widget drives it: positions at every
// zoom, the ruler's labels, what lies under a point, and what drags, double clicks and Delete
// do to the project settings, the undo history and the saving.
#include "studio/StudioTestFolder.h"

#include "studio/TimelineModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace spulwerk::test {
namespace {

using Part = TimelineHit::Part;
using Kind = TimelineModel::Selection::Kind;

// 12 s at 100 pixels a second with the default insets of 12 pixels.
constexpr double fittedWidth = 1224;

double x(double t) {
    return 12 + 100 * t;
}

// On the frame grid of the demo's 60 frames a second, computed as the editor does.
double aligned(double t) {
    return static_cast<double>(std::llround(t * 60)) * (1.0 / 60);
}

// Rows without sound: ruler 0-20, strip 23-67, zooms 70-96.
constexpr double rulerY = 10, stripY = 40, zoomY = 80;

ProjectSettings laidOut() {
    ProjectSettings s;
    s.trimStart = 1;
    s.trimEnd = 11;
    s.cuts = {{3, 4}, {6, 7}};
    s.zooms =
        std::vector<ZoomSpec>{{2, 3.5, 1.8, {{2.7, 0.3, 0.3}}}, {8, 10, 2, {{8.7, 0.6, 0.6}}}};
    return s;
}

struct TimelineFixture : StudioFixture {
    TimelineModel model;
    std::vector<double> seeks;

    explicit TimelineFixture(std::optional<ProjectSettings> settings = laidOut())
        : StudioFixture(studioDemo(), settings), model(*session, false, false) {
        model.setWidth(fittedWidth);
        model.onSeek = [this](double t) {
            seeks.push_back(t);
        };
    }

    // A press, moves in steps far apart in time (no coalescing could merge them), a release.
    void drag(double fromX, double y, double toX, int steps = 8) {
        model.press(fromX, y);
        for (int i = 1; i <= steps; ++i) {
            now += 2;
            model.move(fromX + (toX - fromX) * i / steps, y);
        }
        model.release(toX, y);
    }
};

TEST(TimelineModel, MapsTimeToPositionAndZoomsAroundThePointerWithinItsLimits) {
    TimelineFixture f;
    EXPECT_DOUBLE_EQ(f.model.pixelsPerSecond(), 100);
    EXPECT_DOUBLE_EQ(f.model.xForTime(6), 612);
    EXPECT_DOUBLE_EQ(f.model.timeForX(612), 6);
    EXPECT_FALSE(f.model.zoomedIn());
    // Not zoomed in there is nothing to scroll: the wheel passes.
    EXPECT_FALSE(f.model.wheel(600, 0, -120, false));

    f.model.zoomAround(312, 4); // t = 3 stays under the pointer
    EXPECT_TRUE(f.model.zoomedIn());
    EXPECT_DOUBLE_EQ(f.model.pixelsPerSecond(), 400);
    EXPECT_NEAR(f.model.timeForX(312), 3, 1e-9);
    EXPECT_NEAR(f.model.visibleEnd() - f.model.visibleStart(), 3, 1e-9);

    // Scrolling stops at the recording's ends.
    EXPECT_TRUE(f.model.wheel(600, 0, -120 * 100, false));
    EXPECT_NEAR(f.model.visibleEnd(), 12, 1e-9);
    f.model.scrollBy(-1e6);
    EXPECT_DOUBLE_EQ(f.model.visibleStart(), 0);

    // At most a second across the width; at least the whole recording.
    f.model.zoomAround(612, 1000);
    EXPECT_NEAR(f.model.visibleEnd() - f.model.visibleStart(), 1, 1e-9);
    EXPECT_TRUE(f.model.wheel(612, 0, -120 * 50, true));
    EXPECT_FALSE(f.model.zoomedIn());
    EXPECT_DOUBLE_EQ(f.model.xForTime(0), 12);
    EXPECT_DOUBLE_EQ(f.model.xForTime(12), 1212);

    // Ctrl + wheel up zooms in around the pointer; the playhead is kept in view while zoomed.
    EXPECT_TRUE(f.model.wheel(912, 0, 240, true));
    EXPECT_NEAR(f.model.timeForX(912), 9, 1e-9);
    f.model.reveal(0.5);
    EXPECT_LE(f.model.visibleStart(), 0.5);
    EXPECT_GE(f.model.visibleEnd(), 0.5);
}

TEST(TimelineModel, RulerLabelsStayApartAndReadAsMinutesAndSecondsAtEveryWidth) {
    struct Case {
        double width;
        double zoom;
        double majorStep;
        std::vector<std::string> firstLabels;
    };
    const Case cases[] = {
        {1224, 1, 1, {"0:00", "0:01", "0:02"}},
        {400, 1, 5, {"0:00", "0:05", "0:10"}},
        {144, 1, 10, {"0:00", "0:10"}},
        {1224, 12, 0.1, {"0:00.0", "0:00.1", "0:00.2"}},
        {1224, 3, 0.5, {"0:00.0", "0:00.5", "0:01.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        TimelineFixture f;
        f.model.setWidth(c.width);
        if (c.zoom != 1)
            f.model.zoomAround(12, c.zoom);
        std::vector<std::string> labels;
        std::vector<double> majors;
        for (const TimelineTick& tick : f.model.ticks()) {
            if (!tick.major)
                continue;
            labels.push_back(tick.label);
            majors.push_back(tick.x);
        }
        ASSERT_GE(labels.size(), c.firstLabels.size());
        labels.resize(c.firstLabels.size());
        EXPECT_EQ(labels, c.firstLabels);
        for (size_t i = 1; i < majors.size(); ++i)
            EXPECT_GE(majors[i] - majors[i - 1], f.model.metrics().labelSpacing - 1e-9);
        EXPECT_NEAR(majors[1] - majors[0], c.majorStep * f.model.pixelsPerSecond(), 1e-6);
    }
    EXPECT_EQ(TimelineModel::tickLabel(3723, 60), "1:02:03");
    EXPECT_EQ(TimelineModel::tickLabel(0.3, 0.1), "0:00.3");
    EXPECT_EQ(TimelineModel::tickLabel(59.96, 0.1), "1:00.0");
}

TEST(TimelineModel, HitTestsPreferHandlesThenEdgesThenBlocks) {
    struct Case {
        double x, y;
        Part part;
        int index;
    };
    const Case cases[] = {
        {x(5), rulerY, Part::playhead, -1},
        {x(5) + 7, rulerY, Part::ruler, -1},
        // The handles lie outside the kept part, six pixels wide.
        {x(1) - 8, stripY, Part::trimStart, -1},
        {x(1) + 2, stripY, Part::trimStart, -1},
        {x(1) + 4, stripY, Part::track, -1},
        {x(11) + 8, stripY, Part::trimEnd, -1},
        {x(11) - 4, stripY, Part::track, -1},
        {x(3) - 4, stripY, Part::cutStart, 0},
        {x(4) + 4, stripY, Part::cutEnd, 0},
        {x(3.5), stripY, Part::cut, 0},
        {x(6.5), stripY, Part::cut, 1},
        {x(5), stripY, Part::track, -1},
        {x(0.5), stripY, Part::track, -1},
        {x(2) - 3, zoomY, Part::zoomStart, 0},
        {x(3.5) + 3, zoomY, Part::zoomEnd, 0},
        {x(2.7), zoomY, Part::zoom, 0},
        {x(9), zoomY, Part::zoom, 1},
        {x(10), zoomY, Part::zoomEnd, 1},
        {x(5), zoomY, Part::zoomTrack, -1},
        {x(5), 200, Part::none, -1},
    };
    TimelineFixture f;
    f.model.setPlayhead(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
        const TimelineHit hit = f.model.hitTest(c.x, c.y);
        EXPECT_EQ(hit.part, c.part);
        EXPECT_EQ(hit.index, c.index);
        EXPECT_NEAR(hit.time, std::clamp((c.x - 12) / 100, 0.0, 12.0), 1e-9);
    }
}

TEST(TimelineModel, EachDragChangesItsPartAsOneUndoStepAndOneSave) {
    struct Case {
        const char* name;
        double fromX, y, toX;
        std::function<void(ProjectSettings&)> expect;
        Kind selected;
        int selectedIndex;
    };
    const Case cases[] = {
        {"trim start", x(1), stripY, x(2.013),
         [](ProjectSettings& s) { s.trimStart = aligned(2.013); }, Kind::none, -1},
        {"trim end past the recording", x(11), stripY, x(15),
         [](ProjectSettings& s) { s.trimEnd = aligned(12); }, Kind::none, -1},
        {"trim start kept half a second before the end", x(1), stripY, x(11.8),
         [](ProjectSettings& s) { s.trimStart = aligned(10.5); }, Kind::none, -1},
        {"cut end", x(4), stripY, x(5.5), [](ProjectSettings& s) { s.cuts[0].end = aligned(5.5); },
         Kind::cut, 0},
        {"cut start before the other cut: the list stays sorted", x(6), stripY, x(2.5),
         [](ProjectSettings& s) {
             s.cuts = {{aligned(2.5), 7}, {3, 4}};
         },
         Kind::cut, 0},
        {"cut end not before its start", x(7), stripY, x(1.5),
         [](ProjectSettings& s) { s.cuts[1].end = aligned(6 + 1 / 60.0); }, Kind::cut, 1},
        {"zoom moved with its focus", x(2.7), zoomY, x(3.2),
         [](ProjectSettings& s) {
             const double shift = aligned(2.5) - 2;
             (*s.zooms)[0] = {2 + shift, 3.5 + shift, 1.8, {{2.7 + shift, 0.3, 0.3}}};
         },
         Kind::zoom, 0},
        {"zoom moved against its neighbour", x(9), zoomY, x(4),
         [](ProjectSettings& s) {
             const double shift = aligned(3.5) - 8;
             (*s.zooms)[1] = {8 + shift, 10 + shift, 2, {{8.7 + shift, 0.6, 0.6}}};
         },
         Kind::zoom, 1},
        {"zoom end stops at the next zoom", x(3.5), zoomY, x(9),
         [](ProjectSettings& s) { (*s.zooms)[0].end = aligned(8); }, Kind::zoom, 0},
        {"zoom start stops at the zoom before", x(8), zoomY, x(1),
         [](ProjectSettings& s) { (*s.zooms)[1].start = aligned(3.5); }, Kind::zoom, 1},
        {"zoom start keeps a quarter second", x(2), zoomY, x(3.45),
         [](ProjectSettings& s) { (*s.zooms)[0].start = aligned(3.25); }, Kind::zoom, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineFixture f;
        ProjectSettings expected = f.settings();
        c.expect(expected);
        f.drag(c.fromX, c.y, c.toX);
        EXPECT_EQ(f.settings(), expected);
        EXPECT_EQ(f.model.selection(), (TimelineModel::Selection{c.selected, c.selectedIndex}));
        EXPECT_EQ(f.session->undoStack().size(), 1u);
        EXPECT_FALSE(f.session->dragging());
        // Saved once, after the drag, through the delayed save.
        EXPECT_TRUE(f.session->savePending());
        EXPECT_EQ(f.session->savesWritten(), 0);
        // The rows show the dragged state (the slider and its label may show a selected
        // zoom's scale).
        const EditSession fresh(f.composition, nullptr);
        EditLabels shown = f.session->labels();
        shown.zoomPercent = fresh.labels().zoomPercent;
        EXPECT_EQ(shown, fresh.labels());
        EXPECT_EQ(f.session->zoomList().titles, fresh.zoomList().titles);
        f.session->undo();
        EXPECT_EQ(f.settings(), laidOut());
    }
}

TEST(TimelineModel, TrimHandlesDoWhatTheTrimButtonsDoAndShowTheFrameThere) {
    TimelineFixture f;
    f.drag(x(1), stripY, x(2.013));
    StudioFixture buttons(studioDemo(), laidOut());
    buttons.session->setTrimStart(2.013);
    EXPECT_EQ(f.settings(), buttons.settings());
    EXPECT_EQ(f.session->labels().trim, buttons.session->labels().trim);
    ASSERT_FALSE(f.seeks.empty());
    EXPECT_DOUBLE_EQ(f.seeks.back(), f.settings().trimStart);
}

TEST(TimelineModel, AClickMovesNothingAndRecordsNoStep) {
    TimelineFixture f;
    f.session->setTrimEnd(10);
    f.session->undo();
    ASSERT_EQ(f.session->redoStack().size(), 1u);
    f.model.press(x(2.7), zoomY);
    f.model.move(x(2.7) + 2, zoomY); // within the threshold
    f.model.release(x(2.7) + 2, zoomY);
    EXPECT_EQ(f.settings(), laidOut());
    EXPECT_TRUE(f.session->undoStack().empty());
    EXPECT_EQ(f.session->redoStack().size(), 1u);
    // The click selected the zoom, and the zoom row's pop-up and slider follow.
    EXPECT_EQ(f.model.selection(), (TimelineModel::Selection{Kind::zoom, 0}));
    EXPECT_EQ(f.session->zoomList().selected, 0);
    EXPECT_DOUBLE_EQ(f.session->controls().zoom, 1.8);
}

TEST(TimelineModel, AnUndoWhileTheButtonIsHeldEndsTheDrag) {
    TimelineFixture f;
    f.model.press(x(4), stripY);
    f.model.move(x(5), stripY);
    ASSERT_EQ(f.session->undoStack().size(), 1u);
    f.session->undo();
    EXPECT_EQ(f.settings(), laidOut());
    // Moves after it change nothing, and the release records nothing.
    f.model.move(x(6), stripY);
    f.model.release(x(6), stripY);
    EXPECT_EQ(f.settings(), laidOut());
    EXPECT_TRUE(f.session->undoStack().empty());
    EXPECT_EQ(f.session->redoStack().size(), 1u);
    EXPECT_EQ(f.model.dragging(), Part::none);
}

TEST(TimelineModel, EditingAnAutomaticZoomStoresTheWholeListAsTheZoomRowDoes) {
    TimelineFixture f(std::nullopt);
    const std::vector<ZoomSpec> automatic = f.composition->zoomSpecs();
    ASSERT_GE(automatic.size(), 2u);
    EXPECT_EQ(f.session->labels().zoomMode, "Automatik");
    const ZoomSpec first = automatic[0];
    const double middle = (first.start + first.end) / 2;

    f.drag(x(first.end), zoomY, x(first.end) - 30);
    ASSERT_TRUE(f.settings().zooms);
    std::vector<ZoomSpec> expected = automatic;
    expected[0].end = aligned(first.end - 0.3);
    EXPECT_EQ(*f.settings().zooms, expected);
    EXPECT_EQ(f.session->labels().zoomMode, "von Hand bearbeitet");
    f.session->undo();
    EXPECT_FALSE(f.settings().zooms);
    EXPECT_EQ(f.session->labels().zoomMode, "Automatik");

    // Delete on a selected automatic zoom: the rest of the list stays, stored.
    f.model.press(x(middle), zoomY);
    f.model.release(x(middle), zoomY);
    EXPECT_TRUE(f.model.deleteSelection());
    expected = automatic;
    expected.erase(expected.begin());
    EXPECT_EQ(f.settings().zooms, expected);
    EXPECT_EQ(f.model.selection(), TimelineModel::Selection{});
    EXPECT_FALSE(f.model.deleteSelection());
}

TEST(TimelineModel, DeleteRemovesTheSelectedCutAndUndoBringsItBack) {
    TimelineFixture f;
    f.model.press(x(6.5), stripY);
    f.model.release(x(6.5), stripY);
    EXPECT_EQ(f.model.selection(), (TimelineModel::Selection{Kind::cut, 1}));
    // A click on a cut seeks there too.
    EXPECT_EQ(f.seeks, std::vector<double>{6.5});
    EXPECT_TRUE(f.model.deleteSelection());
    EXPECT_EQ(f.settings().cuts, (std::vector<CutRange>{{3, 4}}));
    EXPECT_EQ(f.session->labels().cut, "Geschnitten: 3.00–4.00 s");
    EXPECT_EQ(f.session->undoStack().size(), 1u);
    f.session->undo();
    EXPECT_EQ(f.settings(), laidOut());

    // A selection the list no longer has (after an undo) is none.
    f.model.press(x(6.5), stripY);
    f.model.release(x(6.5), stripY);
    f.session->resetTrim();
    ProjectSettings fewer = f.settings();
    fewer.cuts.pop_back();
    f.session->restore(fewer);
    EXPECT_EQ(f.model.selection(), TimelineModel::Selection{});
    EXPECT_FALSE(f.model.deleteSelection());
}

TEST(TimelineModel, DoubleClickOnTheEmptyZoomRowAddsAZoomThereAndSelectsIt) {
    TimelineFixture f;
    f.port.moves.clear();
    f.model.doubleClick(x(5), zoomY);
    ASSERT_TRUE(f.settings().zooms);
    ASSERT_EQ(f.settings().zooms->size(), 3u);
    const ZoomSpec& added = (*f.settings().zooms)[1];
    EXPECT_DOUBLE_EQ(added.start, 5);
    EXPECT_DOUBLE_EQ(added.end, 7.5);
    EXPECT_EQ(f.model.selection(), (TimelineModel::Selection{Kind::zoom, 1}));
    EXPECT_EQ(f.session->zoomList().selected, 1);
    EXPECT_EQ(f.port.moves, std::vector<double>{6});
    // On a zoom a double click is a press: nothing is added.
    f.model.doubleClick(x(9), zoomY);
    f.model.release(x(9), zoomY);
    EXPECT_EQ(f.settings().zooms->size(), 3u);
    EXPECT_EQ(f.model.selection(), (TimelineModel::Selection{Kind::zoom, 2}));
}

TEST(TimelineModel, ThePlayheadFollowsClicksAndDragsOnTheRulerAndTheTracks) {
    TimelineFixture f;
    f.model.press(x(2), rulerY);
    f.model.move(x(2.5), rulerY);
    f.model.move(x(-3), stripY); // left of the recording
    f.model.release(x(-3), stripY);
    f.model.press(x(5), zoomY); // the empty zoom row seeks as well
    f.model.release(x(5), zoomY);
    EXPECT_EQ(f.seeks, (std::vector<double>{2, 2.5, 0, 5}));
    EXPECT_TRUE(f.session->undoStack().empty());
}

} // namespace
} // namespace spulwerk::test
