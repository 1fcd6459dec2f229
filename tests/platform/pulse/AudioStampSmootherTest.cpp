// The stamps of one stream's chunks: continuous through scatter and stray measurements,
// following slow drift, and taking the measurement after a break or a lasting jump.
#include "platform/pulse/AudioStampSmoother.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace spulwerk {
namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 480; // 10 ms
constexpr double kChunk = static_cast<double>(kFrames) / kRate;

// Stamps for `count` chunks whose true starts are i * 10 ms, measured with `error(i)` added.
std::vector<double> stampsFor(int count, const std::function<double(int)>& error) {
    AudioStampSmoother smoother(kRate);
    std::vector<double> stamps;
    for (int i = 0; i < count; ++i)
        stamps.push_back(smoother.stamp(i * kChunk + error(i), kFrames));
    return stamps;
}

double worstJump(const std::vector<double>& stamps) {
    double worst = 0;
    for (size_t i = 1; i < stamps.size(); ++i)
        worst = std::max(worst, std::fabs(stamps[i] - (stamps[i - 1] + kChunk)));
    return worst;
}

struct Disturbance {
    const char* label;
    std::function<double(int)> error;
};
void PrintTo(const Disturbance& d, std::ostream* os) {
    *os << d.label;
}

class AudioStampSmootherTest : public ::testing::TestWithParam<Disturbance> {};

// None of these is a real gap: the stamps stay continuous and end up on the true times.
TEST_P(AudioStampSmootherTest, PassingDisturbancesLeaveTheStampsContinuous) {
    std::vector<double> stamps = stampsFor(300, GetParam().error);
    EXPECT_LE(worstJump(stamps), 0.0005 + 1e-12);
    EXPECT_NEAR(stamps.back(), 299 * kChunk, 0.001);
}

INSTANTIATE_TEST_SUITE_P(Stamps, AudioStampSmootherTest,
                         ::testing::Values(Disturbance{"scatter",
                                                       [](int i) {
                                                           return (i % 3 - 1) * 0.001;
                                                       }},
                                           Disturbance{"lateFirstMeasurement",
                                                       [](int i) {
                                                           return i == 0 ? 0.015 : 0.0;
                                                       }},
                                           Disturbance{"strayMeasurement",
                                                       [](int i) {
                                                           return i == 40 ? 0.07 : 0.0;
                                                       }},
                                           Disturbance{"threeStrayMeasurements",
                                                       [](int i) {
                                                           return i >= 40 && i < 43 ? -0.08 : 0.0;
                                                       }}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(AudioStampSmoother, FollowsClockDrift) {
    // 0.1 % drift: the measurements run away by 10 µs per chunk, the stamps stay with them.
    std::vector<double> stamps = stampsFor(1000, [](int i) { return i * kChunk * 0.001; });
    EXPECT_NEAR(stamps.back(), 999 * kChunk * 1.001, 0.0005);
    EXPECT_LE(worstJump(stamps), 0.0005 + 1e-12);
}

TEST(AudioStampSmoother, ALastingJumpIsTakenAfterTenChunks) {
    // The source was suspended for a second: from chunk 50 on every measurement is 1 s later.
    std::vector<double> stamps = stampsFor(100, [](int i) { return i >= 50 ? 1.0 : 0.0; });
    EXPECT_NEAR(stamps[58], 58 * kChunk, 0.01) << "a jump must last before it is believed";
    EXPECT_DOUBLE_EQ(stamps[59], 59 * kChunk + 1.0);
    EXPECT_NEAR(stamps.back(), 99 * kChunk + 1.0, 1e-9);
}

TEST(AudioStampSmoother, AfterABreakTheMeasurementIsTaken) {
    AudioStampSmoother smoother(kRate);
    smoother.stamp(0.0, kFrames);
    smoother.stamp(kChunk, kFrames);
    smoother.breakContinuity();
    EXPECT_DOUBLE_EQ(smoother.stamp(0.5, kFrames), 0.5);
    EXPECT_DOUBLE_EQ(smoother.stamp(0.5 + kChunk + 0.004, kFrames), 0.5 + kChunk + 0.0005);
}

} // namespace
} // namespace spulwerk
