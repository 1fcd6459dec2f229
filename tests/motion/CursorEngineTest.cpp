// The smoothed cursor path: resampling at 120 Hz, the smoothing threshold, click pinning
// (index rounding, the ±42-sample window, corrections adding up) and look-ups off the path.
#include "motion/CursorEngine.h"
#include "support/PointerSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>

using namespace spulwerk;

namespace {

using test::clickAt;
using test::pointerAt;

// The path at sample i: the look-up at that sample's own time.
Point at(const CursorEngine& engine, size_t i) {
    return engine.position(static_cast<double>(i) / 120).value();
}

double pinWeight(int m) {
    return 0.5 * (1 + std::cos(std::numbers::pi * m / 42));
}

struct EmptyCase {
    const char* name;
    std::vector<PointerSample> events;
    double duration;
    size_t samples;
};
void PrintTo(const EmptyCase& c, std::ostream* os) {
    *os << c.name;
}

class CursorEngineWithoutPath : public testing::TestWithParam<EmptyCase> {};

TEST_P(CursorEngineWithoutPath, HasNoPosition) {
    const EmptyCase& c = GetParam();
    const CursorEngine engine(c.events, c.duration, 0.88);
    EXPECT_EQ(engine.sampleCount(), c.samples);
    for (double t : {-1.0, 0.0, 0.004, 1.0, 1e12})
        EXPECT_FALSE(engine.position(t).has_value()) << t;
}

const double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, CursorEngineWithoutPath,
    testing::Values(EmptyCase{"NoSamples", {}, 10, 0},
                    EmptyCase{"OnlyScroll",
                              {pointerAt(0.5, 10, 10, PointerKind::scroll),
                               pointerAt(1.0, 20, 20, PointerKind::scroll)},
                              10,
                              0},
                    EmptyCase{"ZeroDuration", {pointerAt(0, 10, 10)}, 0, 0},
                    EmptyCase{"NegativeDuration", {pointerAt(0, 10, 10)}, -1, 0},
                    EmptyCase{"DurationNotANumber", {pointerAt(0, 10, 10)}, nan, 0},
                    EmptyCase{"ShorterThanOneSampleSpacing", {pointerAt(0, 10, 10)}, 0.008, 1}),
    [](const testing::TestParamInfo<EmptyCase>& param) { return param.param.name; });

TEST(CursorEngine, SampleCountCoversTheDuration) {
    const std::vector<PointerSample> events{pointerAt(0, 1, 1)};
    EXPECT_EQ(CursorEngine(events, 1.0 / 120, 0).sampleCount(), 2u);
    EXPECT_EQ(CursorEngine(events, 0.01, 0).sampleCount(), 2u);
    EXPECT_EQ(CursorEngine(events, 1.0, 0).sampleCount(), 121u);
    EXPECT_EQ(CursorEngine(events, 3600, 0).sampleCount(), 432001u);
    EXPECT_EQ(CursorEngine(events, 2.5, 0.5).smoothing(), 0.5);
}

TEST(CursorEngine, DamagedHugeDurationIsLimited) {
    const CursorEngine engine({pointerAt(0, 1, 2)}, 1e300, 0.88);
    EXPECT_EQ(engine.sampleCount(), static_cast<size_t>(24 * 3600 * 120) + 1);
    EXPECT_EQ(engine.position(1e300), (Point{1, 2}));
}

TEST(CursorEngine, SingleSampleHoldsEverywhere) {
    const CursorEngine engine({pointerAt(0.7, 100, 200)}, 2, 0.88);
    for (double t : {-3.0, 0.0, 0.7, 1.23456, 2.0, 50.0})
        EXPECT_EQ(engine.position(t), (Point{100, 200})) << t;
}

TEST(CursorEngine, ResamplesLinearlyAndHoldsTheEnds) {
    // Scroll samples carry no position of their own and are skipped.
    const CursorEngine engine({pointerAt(0.5, 0, 0), pointerAt(1.0, 900, 900, PointerKind::scroll),
                               pointerAt(1.5, 120, 60, PointerKind::drag)},
                              2, 0);
    struct {
        double t;
        Point expected;
    } const cases[] = {{-5, {0, 0}},     {0.25, {0, 0}},   {0.5, {0, 0}},    {1.0, {60, 30}},
                       {1.25, {90, 45}}, {1.5, {120, 60}}, {2.0, {120, 60}}, {1e9, {120, 60}}};
    for (const auto& c : cases) {
        const Point p = engine.position(c.t).value();
        EXPECT_NEAR(p.x, c.expected.x, 1e-9) << c.t;
        EXPECT_NEAR(p.y, c.expected.y, 1e-9) << c.t;
    }
    // Between samples the look-up interpolates linearly too.
    const Point between = engine.position(1.0 + 0.5 / 120).value();
    EXPECT_NEAR(between.x, 60 + 120.0 / 240, 1e-9);
}

// The same steps written out plainly: search from the start for each time, then filter
// forward and backward.
std::vector<double> referencePath(const std::vector<PointerSample>& samples, size_t n,
                                  double smoothing) {
    std::vector<double> xs;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * (1.0 / 120);
        size_t a = 0;
        for (size_t k = 0; k < samples.size(); ++k)
            if (samples[k].t <= t)
                a = k;
        size_t b = std::min(a + 1, samples.size() - 1);
        if (samples[a].t > t)
            b = std::min<size_t>(1, samples.size() - 1);
        const double d = samples[b].t - samples[a].t;
        const double u = d <= 0 ? 0 : std::clamp((t - samples[a].t) / d, 0.0, 1.0);
        xs.push_back(samples[a].px + (samples[b].px - samples[a].px) * u);
    }
    if (smoothing > 0.01) {
        const double alpha = (1.0 / 120) / (0.16 * smoothing + 1.0 / 120);
        for (size_t i = 1; i < n; ++i)
            xs[i] = xs[i - 1] + alpha * (xs[i] - xs[i - 1]);
        for (size_t i = n - 1; i-- > 0;)
            xs[i] = xs[i + 1] + alpha * (xs[i] - xs[i + 1]);
    }
    return xs;
}

TEST(CursorEngine, SmoothingMatchesAForwardBackwardLowPass) {
    const std::vector<PointerSample> zigzag{pointerAt(0.2, 0, 0), pointerAt(0.4, 300, 0),
                                            pointerAt(0.45, 310, 0), pointerAt(0.9, 40, 0),
                                            pointerAt(1.3, 500, 0)};
    for (double smoothing : {0.0, 0.01, 0.0101, 0.5, 0.88, 1.0}) {
        const CursorEngine engine(zigzag, 1.5, smoothing);
        const auto expected = referencePath(zigzag, engine.sampleCount(), smoothing);
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(at(engine, i).x, expected[i], 1e-9)
                << "smoothing " << smoothing << " i " << i;
    }
}

TEST(CursorEngine, SmoothingDoesNotLag) {
    // A symmetric bump stays centred on its peak time: the forward and backward delays
    // cancel. (A one-way filter would move the peak about 0.14 s later.)
    std::vector<PointerSample> bump;
    for (int i = 0; i <= 200; ++i) {
        const double t = i / 100.0;
        bump.push_back(pointerAt(t, 100 * std::exp(-std::pow((t - 1) / 0.1, 2)), 0));
    }
    const CursorEngine engine(bump, 2, 0.88);
    size_t peak = 0;
    for (size_t i = 0; i < engine.sampleCount(); ++i)
        if (at(engine, i).x > at(engine, peak).x)
            peak = i;
    EXPECT_NEAR(static_cast<double>(peak), 120, 1);
    EXPECT_LT(at(engine, 120).x, 90); // and it is smoothed
}

// Pinning is seen best against the same events with the click recorded as a drag: the
// resampled path is identical, only the pinning differs.
std::vector<PointerSample> asDrags(std::vector<PointerSample> events) {
    for (PointerSample& s : events)
        if (s.kind == PointerKind::down)
            s.kind = PointerKind::drag;
    return events;
}

struct PinCase {
    const char* name;
    double clickTime;
    size_t pinnedSample;
};
void PrintTo(const PinCase& c, std::ostream* os) {
    *os << c.name;
}

class CursorEnginePinning : public testing::TestWithParam<PinCase> {};

TEST_P(CursorEnginePinning, RaisedCosineAroundTheRoundedSample) {
    const PinCase& c = GetParam();
    std::vector<PointerSample> events{pointerAt(0, 0, 0), pointerAt(0.3, 30, 10),
                                      pointerAt(2, 0, 0), clickAt(c.clickTime, 200, 150)};
    std::stable_sort(events.begin(), events.end(),
                     [](const PointerSample& a, const PointerSample& b) { return a.t < b.t; });
    for (double smoothing : {0.0, 0.88}) {
        const CursorEngine pinned(events, 2, smoothing);
        const CursorEngine free(asDrags(events), 2, smoothing);
        const size_t j = c.pinnedSample;
        EXPECT_NEAR(at(pinned, j).x, 200, 1e-9);
        EXPECT_NEAR(at(pinned, j).y, 150, 1e-9);
        const double dx = 200 - at(free, j).x;
        const double dy = 150 - at(free, j).y;
        for (size_t k = 0; k < pinned.sampleCount(); ++k) {
            const int m = static_cast<int>(k) - static_cast<int>(j);
            const double w = std::abs(m) <= 42 ? pinWeight(m) : 0;
            ASSERT_NEAR(at(pinned, k).x - at(free, k).x, dx * w, 1e-9) << k;
            ASSERT_NEAR(at(pinned, k).y - at(free, k).y, dy * w, 1e-9) << k;
        }
    }
}

// 0.012 s is 1.44 samples, 0.0125 s 1.5 samples (rounded away from zero, not truncated).
// Early clicks cut the window at the path start, late ones at its end; clicks off the path
// pin its first or last sample.
INSTANTIATE_TEST_SUITE_P(
    Cases, CursorEnginePinning,
    testing::Values(PinCase{"RoundsDown", 0.012, 1}, PinCase{"HalfRoundsUp", 0.0125, 2},
                    PinCase{"WindowCutAtTheStart", 0.1, 12}, PinCase{"Middle", 1.0, 120},
                    PinCase{"WindowCutAtTheEnd", 1.99, 239}, PinCase{"BeforeThePath", -0.5, 0},
                    PinCase{"AfterThePath", 3.0, 240}),
    [](const testing::TestParamInfo<PinCase>& param) { return param.param.name; });

TEST(CursorEngine, TinyCorrectionsAreSkipped) {
    // A click after the path end pins the last sample, where the path has only come a fifth
    // of the way towards the click: the correction is 0.8 of its offset.
    for (auto [offset, corrected] : {std::pair{0.01, false}, std::pair{0.015, true}}) {
        const std::vector<PointerSample> events{pointerAt(0, 0, 0), clickAt(5, offset, 0)};
        const CursorEngine pinned(events, 1, 0);
        const CursorEngine free(asDrags(events), 1, 0);
        EXPECT_EQ(at(pinned, 120).x == at(free, 120).x, !corrected) << offset;
        EXPECT_EQ(at(pinned, 100).x == at(free, 100).x, !corrected) << offset;
    }
}

TEST(CursorEngine, CorrectionsOfSeveralClicksAddUp) {
    // Two clicks 12 samples apart: the second is computed on the path the first left and
    // also moves the first click's sample, by about 0.81 of its offset.
    const std::vector<PointerSample> events{pointerAt(0, 0, 0), clickAt(0.5, 100, 100),
                                            clickAt(0.6, 400, 100), pointerAt(1.5, 0, 0)};
    const CursorEngine pinned(events, 1.5, 0.88);
    const CursorEngine free(asDrags(events), 1.5, 0.88);
    std::vector<double> xs;
    for (size_t k = 0; k < free.sampleCount(); ++k)
        xs.push_back(at(free, k).x);
    for (auto [j, px] : {std::pair<size_t, double>{60, 100}, std::pair<size_t, double>{72, 400}}) {
        const double dx = px - xs[j];
        for (size_t k = j - 42; k <= j + 42; ++k)
            xs[k] += dx * pinWeight(static_cast<int>(k) - static_cast<int>(j));
    }
    EXPECT_NEAR(pinWeight(12), 0.81, 0.005);
    for (size_t k = 0; k < xs.size(); ++k)
        ASSERT_NEAR(at(pinned, k).x, xs[k], 1e-9) << k;
    EXPECT_NEAR(at(pinned, 72).x, 400, 1e-9);
    EXPECT_GT(std::abs(at(pinned, 60).x - 100), 1);
}

} // namespace
