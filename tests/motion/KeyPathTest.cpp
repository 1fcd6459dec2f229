// The keyframe path's bucket index must never change a result: the indexed look-up is
// compared bit for bit with the plain bisection over all keys.
#include "motion/KeyPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace spulwerk;

namespace {

// Keys bunched at 0.01 s spacing, long gaps and single keys, so that buckets hold anything
// from none to dozens of keys.
KeyPath irregularPath(std::vector<double>& keyTimes) {
    KeyPath path;
    double t = 0;
    uint64_t state = 12345;
    for (int i = 0; i < 400; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const unsigned r = static_cast<unsigned>(state >> 33);
        t += r % 4 == 0 ? 0.01 : r % 4 == 1 ? 7.5 : 0.01 * (r % 97);
        keyTimes.push_back(t);
        path.append(t, static_cast<double>(r % 1000) / 7, static_cast<double>(r % 313) / 3);
    }
    return path;
}

TEST(KeyPath, IndexGivesTheSameResultsAsPlainBisection) {
    std::vector<double> keyTimes;
    const KeyPath plain = irregularPath(keyTimes);
    KeyPath indexed = plain;
    indexed.finish();
    std::vector<double> times{-1, 0, plain.lastTime(), plain.lastTime() + 1};
    for (double t = -0.5; t < plain.lastTime() + 0.5; t += 0.0037)
        times.push_back(t);
    // Every key time itself and its neighbouring doubles, where the tie-break shows.
    for (double t : keyTimes) {
        times.push_back(t);
        times.push_back(std::nextafter(t, -1.0));
        times.push_back(std::nextafter(t, 1e9));
    }
    for (double t : times) {
        const auto a = plain.interpolate(t);
        const auto b = indexed.interpolate(t);
        ASSERT_EQ(a.x, b.x) << t;
        ASSERT_EQ(a.y, b.y) << t;
    }
}

TEST(KeyPath, KeyTimesReturnTheirKeys) {
    KeyPath path;
    path.append(0, 1, 0);
    path.append(1, 0.2, 0.3);
    path.append(1.5, 0.9, 0.9);
    path.append(3, 0.7, 0.1);
    for (bool finished : {false, true}) {
        if (finished)
            path.finish();
        EXPECT_EQ(path.interpolate(1.5).x, 0.9);
        EXPECT_EQ(path.interpolate(3).x, 0.7);
        EXPECT_EQ(path.interpolate(1).y, 0.3);
    }
}

TEST(KeyPath, EmptyAndNotANumber) {
    KeyPath empty;
    empty.finish();
    EXPECT_EQ(empty.interpolate(3).x, 1);
    EXPECT_EQ(empty.interpolate(3).y, 0);

    KeyPath damaged;
    damaged.append(0, 1, 0);
    damaged.append(std::numeric_limits<double>::quiet_NaN(), 2, 0);
    damaged.append(2, 3, 0);
    damaged.append(4, 4, 0);
    KeyPath plain = damaged;
    damaged.finish(); // keeps the plain bisection
    for (double t : {0.5, 1.0, 3.0}) {
        const double a = damaged.interpolate(t).x;
        const double b = plain.interpolate(t).x;
        EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << t;
    }
}

} // namespace
