// Trim, cuts and the output-to-source mapping.
#include "render/EditTimeline.h"

#include <gtest/gtest.h>

using namespace spulwerk;

namespace {

struct SegmentsCase {
    const char* name;
    double duration, trimStart, trimEnd;
    std::vector<CutRange> cuts;
    double expectedStart, expectedEnd;
    std::vector<TimeSegment> expectedSegments;
    friend void PrintTo(const SegmentsCase& c, std::ostream* out) { *out << c.name; }
};

class KeptSegments : public testing::TestWithParam<SegmentsCase> {};

TEST_P(KeptSegments, TrimAndCutsGiveTheseSegments) {
    const SegmentsCase& c = GetParam();
    EditTimeline timeline(c.trimStart, c.trimEnd, c.cuts, c.duration);
    EXPECT_DOUBLE_EQ(timeline.effectiveStart(), c.expectedStart);
    EXPECT_DOUBLE_EQ(timeline.effectiveEnd(), c.expectedEnd);
    EXPECT_EQ(timeline.keptSegments(), c.expectedSegments);
    double total = 0;
    for (const TimeSegment& s : c.expectedSegments)
        total += s.end - s.start;
    EXPECT_DOUBLE_EQ(timeline.outputDuration(), total);
}

INSTANTIATE_TEST_SUITE_P(
    Timeline, KeptSegments,
    testing::Values(
        SegmentsCase{"Defaults", 60, 0, 0, {}, 0, 60, {{0, 60}}},
        SegmentsCase{"TrimEndAtThresholdIsUntrimmed", 60, 0, 0.01, {}, 0, 60, {{0, 60}}},
        SegmentsCase{"TrimEndJustAboveThreshold", 60, 0, 0.02, {}, 0, 0.02, {{0, 0.02}}},
        SegmentsCase{"TrimEndBeyondDurationIsLimited", 60, 0, 75, {}, 0, 60, {{0, 60}}},
        SegmentsCase{"StartKeptHalfASecondBeforeEnd", 60, 59.8, 0, {}, 59.5, 60, {{59.5, 60}}},
        SegmentsCase{"ShortRecordingStartsAtZero", 0.3, 0.2, 0, {}, 0, 0.3, {{0, 0.3}}},
        SegmentsCase{"OverlappingCutsMerge",
                     60,
                     5,
                     50,
                     {{40, 55}, {10, 12}, {11, 15}},
                     5,
                     50,
                     {{5, 10}, {15, 40}}},
        SegmentsCase{
            "EmptyAndReversedCutsChangeNothing", 60, 0, 0, {{20, 20}, {30, 25}}, 0, 60, {{0, 60}}},
        SegmentsCase{"NoSliverBetweenNearlyTouchingCuts",
                     60,
                     0,
                     0,
                     {{10, 20}, {20.0005, 30}},
                     0,
                     60,
                     {{0, 10}, {30, 60}}},
        SegmentsCase{
            "CutsOutsideTheTrimAreClipped", 60, 10, 20, {{0, 12}, {18, 70}}, 10, 20, {{12, 18}}},
        SegmentsCase{"CutCoveringEverything", 60, 5, 50, {{0, 60}}, 5, 50, {}},
        SegmentsCase{"ZeroDuration", 0, 0, 0, {}, 0, 0, {}}),
    [](const testing::TestParamInfo<SegmentsCase>& param) { return param.param.name; });

TEST(EditTimeline, OutputTimesMapIntoTheKeptSegments) {
    EditTimeline timeline(5, 50, {{10, 12}, {11, 15}, {40, 55}}, 60);
    EXPECT_DOUBLE_EQ(timeline.outputDuration(), 30);
    EXPECT_DOUBLE_EQ(timeline.sourceTime(0), 5);
    EXPECT_DOUBLE_EQ(timeline.sourceTime(7), 17);
    // Exactly at a boundary: the start of the next kept stretch, never a cut-away frame.
    EXPECT_DOUBLE_EQ(timeline.sourceTime(5), 15);
    EXPECT_DOUBLE_EQ(timeline.sourceTime(29.5), 39.5);
    // Past the end: the end of the last segment.
    EXPECT_DOUBLE_EQ(timeline.sourceTime(30), 40);
    EXPECT_DOUBLE_EQ(timeline.sourceTime(100), 40);
}

TEST(EditTimeline, WithoutSegmentsTheOutputTimeIsReturnedUnchanged) {
    EditTimeline timeline(0, 0, {{-1, 100}}, 60);
    EXPECT_TRUE(timeline.keptSegments().empty());
    EXPECT_EQ(timeline.outputDuration(), 0);
    EXPECT_EQ(timeline.sourceTime(12.5), 12.5);
}

TEST(EditTimeline, ReadsTrimAndCutsFromSettings) {
    ProjectSettings settings;
    settings.trimStart = 2;
    settings.trimEnd = 8;
    settings.cuts = {{4, 5}};
    EditTimeline timeline = EditTimeline::from(settings, 10);
    EXPECT_EQ(timeline.keptSegments(), (std::vector<TimeSegment>{{2, 4}, {5, 8}}));
    EXPECT_DOUBLE_EQ(timeline.sourceTime(2.5), 5.5);
}

} // namespace
