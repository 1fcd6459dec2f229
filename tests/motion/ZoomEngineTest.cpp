// Automatic zooms from clicks and the camera path through a zoom list: the burst and pan
// rules, zoom sequences with and without zoom-out, key spacing and the easing between keys.
#include "motion/ZoomEngine.h"
#include "support/PointerSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

using namespace spulwerk;

namespace {

constexpr double W = 1920;
constexpr double H = 1080;

// A press unless said otherwise, with its position normalised to the 1920 x 1080 source.
PointerSample sample(double t, double px, double py, PointerKind kind = PointerKind::down) {
    PointerSample s = test::pointerAt(t, px, py, kind);
    s.nx = px / W;
    s.ny = py / H;
    return s;
}

std::string describe(const std::vector<ZoomSpec>& specs) {
    std::string text;
    for (const ZoomSpec& s : specs) {
        text += "[" + std::to_string(s.start) + ", " + std::to_string(s.end) + " x" +
                std::to_string(s.scale) + " focus";
        for (const FocusKey& k : s.focus)
            text += " (" + std::to_string(k.t) + " " + std::to_string(k.x) + " " +
                    std::to_string(k.y) + ")";
        text += "] ";
    }
    return text;
}

// Expected values are written as the sums the rules describe, in their order, so that the
// comparison can be exact.
struct AutoCase {
    const char* name;
    std::vector<PointerSample> clicks;
    double width, height;
    std::vector<ZoomSpec> expected;
};
void PrintTo(const AutoCase& c, std::ostream* os) {
    *os << c.name;
}

class AutoSpecs : public testing::TestWithParam<AutoCase> {};

TEST_P(AutoSpecs, MatchExactly) {
    const AutoCase& c = GetParam();
    const auto specs = ZoomEngine::autoSpecs(c.clicks, c.width, c.height, {});
    EXPECT_EQ(specs, c.expected) << "got " << describe(specs) << "\nexpected "
                                 << describe(c.expected);
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double laterBurstStart = 7.1 + 2.0 + 1.0 + 0.05;

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoSpecs,
    testing::Values(
        AutoCase{"NoClicks", {}, W, H, {}},
        AutoCase{"OnlyOtherKinds",
                 {sample(1, 5, 5, PointerKind::move), sample(1, 5, 5, PointerKind::up),
                  sample(2, 5, 5, PointerKind::drag), sample(3, 5, 5, PointerKind::scroll)},
                 W,
                 H,
                 {}},
        AutoCase{"ZeroWidth", {sample(1, 0, 0)}, 0, H, {}},
        AutoCase{"NegativeHeight", {sample(1, 0, 0)}, W, -1, {}},
        // The gaps 3.0 s and 3.1 s stay within one burst, 3.3 s opens the next, whose start
        // waits for the first zoom-out (9.1 + 1.0) plus 0.05 s.
        AutoCase{"BurstsAndTheirSpacing",
                 {sample(1.0, 960, 540), sample(4.0, 960, 540), sample(7.1, 960, 540),
                  sample(10.4, 960, 540)},
                 W,
                 H,
                 {{1.0 + 0.15 - 0.7, 7.1 + 2.0, 1.6, {{1.0 + 0.15 - 0.7 + 0.7, 0.5, 0.5}}},
                  {laterBurstStart, 10.4 + 2.0, 1.6, {{laterBurstStart + 0.7, 0.5, 0.5}}}}},
        AutoCase{"EarlyFirstClickStartsAtTheGap",
                 {sample(0.2, 192, 108)},
                 W,
                 H,
                 {{0.05, 0.2 + 2.0, 1.6, {{0.05 + 0.7, 0.1, 0.1}}}}},
        AutoCase{"EdgesCountButNotOutsideOrNaN",
                 {sample(1, -0.5, 100), sample(1, 100, -0.5), sample(1, W + 0.5, 100),
                  sample(1, nan, 100), sample(1, 100, nan), sample(1, W, H)},
                 W,
                 H,
                 {{1.0 + 0.15 - 0.7, 1.0 + 2.0, 1.6, {{1.0 + 0.15 - 0.7 + 0.7, 1, 1}}}}},
        // 300 px is under the threshold 0.16 × 1920 = 307.2 px.
        AutoCase{"SmallMoveDoesNotPan",
                 {sample(1, 100, 540), sample(2, 400, 540)},
                 W,
                 H,
                 {{1.0 + 0.15 - 0.7, 2.0 + 2.0, 1.6, {{1.0 + 0.15 - 0.7 + 0.7, 100 / W, 0.5}}}}},
        // The third click is 200 px from the second (the new anchor) but 600 px from the first.
        AutoCase{"PanThenCompareWithTheNewAnchor",
                 {sample(1, 100, 540), sample(2, 500, 540), sample(3, 700, 540)},
                 W,
                 H,
                 {{1.0 + 0.15 - 0.7,
                   3.0 + 2.0,
                   1.6,
                   {{1.0 + 0.15 - 0.7 + 0.7, 100 / W, 0.5},
                    {2.0 + 0.15 - 0.8, 100 / W, 0.5},
                    {2.0 + 0.15, 500 / W, 0.5}}}}},
        // Clicks close to each other do not move the anchor: the distance adds up.
        AutoCase{"CreepingClicksPanOnceFarFromTheAnchor",
                 {sample(1, 100, 540), sample(2, 300, 540), sample(3, 500, 540)},
                 W,
                 H,
                 {{1.0 + 0.15 - 0.7,
                   3.0 + 2.0,
                   1.6,
                   {{1.0 + 0.15 - 0.7 + 0.7, 100 / W, 0.5},
                    {3.0 + 0.15 - 0.8, 100 / W, 0.5},
                    {3.0 + 0.15, 500 / W, 0.5}}}}},
        // The threshold is a fraction of the width, also for vertical moves: on a 1000 × 2000
        // source, exactly 160 px does not pan, 170 px does (far less than 0.16 of the height).
        AutoCase{"ThresholdIsStrictAndUsesTheWidth",
                 {sample(1, 500, 100), sample(2, 500, 260), sample(3, 500, 270)},
                 1000,
                 2000,
                 {{1.0 + 0.15 - 0.7,
                   3.0 + 2.0,
                   1.6,
                   {{1.0 + 0.15 - 0.7 + 0.7, 0.5, 0.05},
                    {3.0 + 0.15 - 0.8, 0.5, 0.05},
                    {3.0 + 0.15, 0.5, 270.0 / 2000}}}}},
        // Input order is kept among equal times; the pan key lies before the first key.
        AutoCase{"UnsortedInputIsSortedStably",
                 {sample(2, 1800, 540), sample(1, 100, 540), sample(1, 1000, 540)},
                 W,
                 H,
                 {{1.0 + 0.15 - 0.7,
                   2.0 + 2.0,
                   1.6,
                   {{1.0 + 0.15 - 0.7 + 0.7, 100 / W, 0.5},
                    {1.0 + 0.15 - 0.8, 100 / W, 0.5},
                    {1.0 + 0.15, 1000 / W, 0.5},
                    {2.0 + 0.15 - 0.8, 1000 / W, 0.5},
                    {2.0 + 0.15, 1800 / W, 0.5}}}}}),
    [](const testing::TestParamInfo<AutoCase>& param) { return param.param.name; });

TEST(ZoomEngineAutoSpecs, UsesTheGivenParameters) {
    ZoomEngine::Parameters p{2.5, 0.5, 0.75, 0.6, 0.25, 1.5, 1.0, 0.5};
    const auto specs = ZoomEngine::autoSpecs(
        {sample(1, 100, 100), sample(1.9, 1100, 100), sample(3.0, 1100, 100)}, W, H, p);
    const double firstStart = 1.0 + 0.25 - 0.5;
    const double secondStart = 1.9 + 1.5 + 0.75 + 0.05; // pushed behind the first zoom-out
    const std::vector<ZoomSpec> expected{
        {firstStart,
         1.9 + 1.5,
         2.5,
         {{firstStart + 0.5, 100 / W, 100 / H},
          {1.9 + 0.25 - 0.6, 100 / W, 100 / H},
          {1.9 + 0.25, 1100 / W, 100 / H}}},
        {secondStart, 3.0 + 1.5, 2.5, {{secondStart + 0.5, 1100 / W, 100 / H}}}};
    EXPECT_EQ(specs, expected) << describe(specs);
}

TEST(ZoomEngineParameters, StudioAppliesScaleAndTempo) {
    EXPECT_EQ(ZoomEngine::Parameters::forStudio(1.6, Tempo::normal), ZoomEngine::Parameters());
    struct {
        Tempo tempo;
        double in, out, pan;
    } const cases[] = {{Tempo::schnell, 0.525, 0.75, 0.6}, {Tempo::ruhig, 0.945, 1.35, 1.08}};
    for (const auto& c : cases) {
        const auto p = ZoomEngine::Parameters::forStudio(2.2, c.tempo);
        EXPECT_EQ(p.scale, 2.2);
        EXPECT_DOUBLE_EQ(p.zoomInDuration, c.in);
        EXPECT_DOUBLE_EQ(p.zoomOutDuration, c.out);
        EXPECT_DOUBLE_EQ(p.panDuration, c.pan);
        EXPECT_EQ(p.arrival, 0.15);
        EXPECT_EQ(p.hold, 2.0);
        EXPECT_EQ(p.groupGap, 3.2);
        EXPECT_EQ(p.panThreshold, 0.16);
    }
}

TEST(ZoomEngineCamera, WithoutSpecsLooksAtTheCentreUnzoomed) {
    const ZoomEngine engine({}, W, H);
    EXPECT_TRUE(engine.events().empty());
    for (double t : {-1.0, 0.0, 3.0, 1e9})
        EXPECT_EQ(engine.camera(t), (ZoomEngine::Camera{1, W / 2, H / 2})) << t;
}

// A zoom sequence: the events and the zoom factor at chosen times (key times, holds, and
// the middle of a move, where the eased value is half-way).
struct SequenceCase {
    const char* name;
    std::vector<ZoomSpec> specs;
    std::vector<ZoomEngine::Event> events;
    std::vector<std::pair<double, double>> scaleAt;
};
void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name;
}

class ZoomSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(ZoomSequence, EventsAndScale) {
    const SequenceCase& c = GetParam();
    const ZoomEngine engine(c.specs, W, H, ZoomEngine::Parameters::forStudio(1.6, Tempo::normal));
    EXPECT_EQ(engine.events(), c.events);
    for (auto [t, scale] : c.scaleAt)
        EXPECT_NEAR(engine.camera(t).scale, scale, 1e-12) << "at " << t;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZoomSequence,
    testing::Values(
        // 5 + 1.0 > 5.5: no zoom-out, the second zoom starts from the factor reached.
        SequenceCase{"NoZoomOutBetweenCloseZooms",
                     {{5.5, 8, 1.5, {}}, {2, 5, 2, {}}}, // given out of order
                     {{2, 5}, {5.5, 8}},
                     {{2.0, 1},
                      {2.0 + 0.35, 1.5},
                      {2.7, 2},
                      {5.0, 2},
                      {5.25, 2},
                      {5.5, 2},
                      {5.5 + 0.35, 1.75},
                      {6.2, 1.5},
                      {8.0, 1.5},
                      {8.5, 1.25},
                      {9.0, 1},
                      {20, 1}}},
        // The first hold is cut 0.05 s before the next start.
        SequenceCase{"HoldCutBeforeTheNextZoom",
                     {{2, 6, 2, {}}, {5.5, 8, 3, {}}},
                     {{2, 5.5 - 0.05}, {5.5, 8}},
                     {{5.45, 2}, {5.475, 2}, {5.5, 2}, {6.2, 3}, {9.0, 1}}},
        SequenceCase{"FullZoomOutWhenItFits",
                     {{2, 5, 2, {}}, {6.5, 8, 2, {}}},
                     {{2, 5}, {6.5, 8}},
                     {{5.0, 2}, {5.5, 1.5}, {6.0, 1}, {6.25, 1}, {6.5, 1}, {7.2, 2}}},
        // A zoom always lasts at least its zoom-in; the hold key lies 0.01 s after the
        // zoom-in key, so the zoom-out runs from 2.71 to 3.7.
        SequenceCase{"EndBeforeZoomInCompletes",
                     {{2, 2.1, 2, {}}},
                     {{2, 2.0 + 0.7}},
                     {{2.0, 1}, {2.7, 2}, {2.71, 2}, {(2.71 + 3.7) / 2, 1.5}, {3.7, 1}}},
        SequenceCase{"ScaleBelowOneStaysUnzoomed",
                     {{2, 5, 0.8, {}}},
                     {{2, 5}},
                     {{2.35, 1}, {2.7, 1}, {5.5, 1}}},
        // Keys follow each other at least 0.01 s apart; at a key's own time the camera
        // has that key's value. The second spec (same start) pins the factor at its start,
        // 1, just after the first hold.
        SequenceCase{"KeysAreSpacedAtLeastOneHundredth",
                     {{2, 2, 2, {}}, {2, 4, 3, {}}},
                     {{2, 2.0 + 0.7}, {2, 4}},
                     {{2.0 + 0.7, 2},
                      {2.0 + 0.7 + 0.01, 2},
                      {2.0 + 0.7 + 0.01 + 0.01, 1},
                      {2.0 + 0.7 + 0.01 + 0.01 + 0.01, 3},
                      {4.0, 3},
                      {5.0, 1}}},
        // A spec at time 0 cannot share the time of the initial key.
        SequenceCase{"SpecAtTimeZero",
                     {{0, 1, 2, {}}},
                     {{0, 1}},
                     {{0.0, 1}, {0.005, 1}, {0.01, 1}, {0.7, 2}, {1.0, 2}, {2.0, 1}}}),
    [](const testing::TestParamInfo<SequenceCase>& param) { return param.param.name; });

// At a key's own time the bisection settles on that key, so its value comes back bit for bit
// (easing in from the key before would give 0.2 + (0.9 - 0.2) = 0.8999999999999999).
TEST(ZoomEngineCamera, AtAKeyTimeTheKeyItselfHolds) {
    const ZoomEngine engine({{2, 5, 2, {{3, 0.2, 0.3}, {4, 0.9, 0.9}}}}, 1, 1);
    EXPECT_EQ(engine.camera(3), (ZoomEngine::Camera{engine.camera(3).scale, 0.2, 0.3}));
    EXPECT_EQ(engine.camera(4), (ZoomEngine::Camera{2, 0.9, 0.9}));
    EXPECT_EQ(engine.camera(6), (ZoomEngine::Camera{1, 0.9, 0.9}));
}

TEST(ZoomEngineCamera, NotANumberScaleCountsAsOne) {
    const ZoomEngine engine({{2, 5, std::numeric_limits<double>::quiet_NaN(), {}}, {5.5, 8, 2, {}}},
                            W, H);
    for (double t : {2.35, 3.0, 5.5})
        EXPECT_EQ(engine.camera(t).scale, 1) << t;
    EXPECT_EQ(engine.camera(6.2).scale, 2);
    EXPECT_EQ(engine.events().size(), 2u);
}

double smoothstep5(double u) {
    return 6 * std::pow(u, 5) - 15 * std::pow(u, 4) + 10 * std::pow(u, 3);
}

TEST(ZoomEngineCamera, MovesFollowTheQuinticSmoothstep) {
    const ZoomEngine engine({{2, 5, 2.5, {{2.7, 0.25, 0.75}, {4, 0.75, 0.25}}}}, W, H);
    for (int step = 0; step <= 20; ++step) {
        const double u = step / 20.0;
        const double e = smoothstep5(u);
        const auto in = engine.camera(2 + 0.7 * u);
        EXPECT_NEAR(in.scale, 1 + 1.5 * e, 1e-12) << u;
        const auto out = engine.camera(5 + 1.0 * u);
        EXPECT_NEAR(out.scale, 2.5 - 1.5 * e, 1e-12) << u;
        // The focus glides from the centre at the start to the first key at 2.7 ...
        EXPECT_NEAR(in.focusX, W / 2 + (0.25 * W - W / 2) * e, 1e-9) << u;
        // ... and on to the second.
        const auto pan = engine.camera(2.7 + 1.3 * u);
        EXPECT_NEAR(pan.focusX, 0.25 * W + 0.5 * W * e, 1e-9) << u;
        EXPECT_NEAR(pan.focusY, 0.75 * H - 0.5 * H * e, 1e-9) << u;
    }
}

TEST(ZoomEngineFocus, SpecWithoutKeysKeepsTheFocus) {
    const ZoomEngine first({{2, 5, 2, {}}}, W, H);
    for (double t : {2.0, 3.0, 7.0}) {
        EXPECT_EQ(first.camera(t).focusX, W / 2) << t;
        EXPECT_EQ(first.camera(t).focusY, H / 2) << t;
    }

    const ZoomEngine second({{2, 5, 2, {{2, 0.1, 0.2}}}, {8, 10, 2, {}}}, W, H);
    EXPECT_EQ(second.camera(9).focusX, 0.1 * W);
    EXPECT_EQ(second.camera(9).focusY, 0.2 * H);
}

TEST(ZoomEngineFocus, KeysAfterTheHoldEndLeaveTheEarliestAlone) {
    // Given unsorted; both lie after the hold end 5.
    const ZoomEngine engine({{2, 5, 2, {{7, 0.9, 0.9}, {6, 0.1, 0.2}}}}, W, H);
    // It is moved to the hold end, and the camera stays there while zooming out and after.
    EXPECT_EQ(engine.camera(2).focusX, W / 2);
    for (double t : {5.0, 5.5, 6.0, 7.0, 100.0}) {
        EXPECT_EQ(engine.camera(t).focusX, 0.1 * W) << t;
        EXPECT_EQ(engine.camera(t).focusY, 0.2 * H) << t;
    }
}

TEST(ZoomEngineFocus, KeysAreClippedToTheHoldAndSpacedAfterTheStart) {
    // The key before the start lands 0.01 s after the start; the one after the hold end
    // (5.0) is dropped because an earlier one qualifies.
    const ZoomEngine engine({{2, 5, 2, {{4, 0.75, 0.5}, {1, 0.25, 0.5}, {5.5, 0.9, 0.9}}}}, W, H);
    EXPECT_EQ(engine.camera(2).focusX, W / 2);
    EXPECT_EQ(engine.camera(2.0 + 0.01).focusX, 0.25 * W);
    EXPECT_EQ(engine.camera(4).focusX, 0.75 * W);
    for (double t : {4.5, 5.5, 6.0, 50.0})
        EXPECT_EQ(engine.camera(t).focusX, 0.75 * W) << t;
}

TEST(ZoomEngineFocus, NextZoomStartsFromThePresentFocus) {
    // No zoom-out between the two: the second holds the first's point until its start and
    // then glides to its own key.
    const ZoomEngine engine({{2, 5, 2, {{2.7, 0.25, 0.25}}}, {5.5, 8, 2, {{6.2, 0.75, 0.75}}}}, W,
                            H);
    EXPECT_EQ(engine.camera(5.5).focusX, 0.25 * W);
    EXPECT_EQ(engine.camera(6.2).focusX, 0.75 * W);
    EXPECT_NEAR(engine.camera(5.85).focusX, 0.5 * W, 1e-9);
}

TEST(ZoomEngine, AutomaticZoomsFollowTheClicks) {
    const std::vector<PointerSample> clicks{sample(1, 200, 300), sample(3, 1500, 800)};
    const auto parameters = ZoomEngine::Parameters::forStudio(2, Tempo::normal);
    const auto specs = ZoomEngine::autoSpecs(clicks, W, H, parameters);
    const ZoomEngine engine(specs, W, H, parameters);
    ASSERT_EQ(engine.events().size(), 1u);
    const auto arrived = engine.camera(1 + 0.15);
    EXPECT_EQ(arrived.scale, 2);
    EXPECT_DOUBLE_EQ(arrived.focusX, 200);
    EXPECT_DOUBLE_EQ(arrived.focusY, 300);
    const auto panned = engine.camera(3 + 0.15);
    EXPECT_DOUBLE_EQ(panned.focusX, 1500);
    EXPECT_DOUBLE_EQ(panned.focusY, 800);
    EXPECT_EQ(engine.camera(5).scale, 2);
    EXPECT_EQ(engine.camera(6).scale, 1);
}

} // namespace
