// Eased keyframe interpolation with a bucket index in front of the bisection.
#include "motion/KeyPath.h"

#include <cmath>
#include <limits>

namespace spulwerk {

void KeyPath::append(double t, double x, double y) {
    times_.push_back(t);
    values_.push_back({x, y});
    firstInBucket_.clear();
}

void KeyPath::finish() {
    firstInBucket_.clear();
    const size_t count = times_.size();
    if (count < 3 || count > std::numeric_limits<uint32_t>::max())
        return;
    // The index relies on the times growing; a time that is not a number (or any disorder)
    // keeps the plain bisection, whose result is then the only defined one.
    for (size_t i = 1; i < count; ++i) {
        if (!(times_[i] >= times_[i - 1]))
            return;
    }
    const double span = times_[count - 1] - times_[0];
    if (!(span > 0) || !std::isfinite(span))
        return;
    gridStart_ = times_[0];
    bucketsPerSecond_ = static_cast<double>(count) / span;
    firstInBucket_.resize(count + 1);
    size_t key = 0;
    for (size_t b = 0; b <= count; ++b) {
        while (key < count && bucketOf(times_[key]) < b)
            ++key;
        firstInBucket_[b] = static_cast<uint32_t>(key);
    }
}

size_t KeyPath::bucketOf(double t) const {
    // Monotone in t, which is all the index needs; limited while still a double.
    const double position = (t - gridStart_) * bucketsPerSecond_;
    const double last = static_cast<double>(times_.size() - 1);
    if (!(position > 0))
        return 0;
    if (position >= last)
        return times_.size() - 1;
    return static_cast<size_t>(position);
}

KeyPath::Value KeyPath::interpolate(double t) const {
    const size_t count = times_.size();
    if (count == 0)
        return {1, 0};
    const double* times = times_.data();
    if (t <= times[0])
        return values_[0];
    if (t >= times[count - 1])
        return values_[count - 1];

    // lo ends as the last key at or before t, hi as the first key after it. Keys of earlier
    // buckets lie before t and keys of later buckets after it, so the bracket lies between
    // the last key before t's bucket and the first key after it.
    size_t lo = 0;
    size_t hi = count - 1;
    if (!firstInBucket_.empty()) {
        const size_t b = bucketOf(t);
        const size_t first = firstInBucket_[b];
        const size_t after = firstInBucket_[b + 1];
        lo = first > 0 ? first - 1 : 0;
        hi = after < count - 1 ? after : count - 1;
    }
    // Masks instead of branches (g++ turns a ?: here into a jump): the outcome of each step
    // is unpredictable, and mispredicted jumps cost more than the rest of the look-up.
    while (lo + 1 < hi) {
        const size_t mid = (lo + hi) / 2;
        const size_t keep = size_t{0} - static_cast<size_t>(times[mid] <= t); // all ones or 0
        lo = (mid & keep) | (lo & ~keep);
        hi = (hi & keep) | (mid & ~keep);
    }
    const Value& a = values_[lo];
    const Value& b = values_[hi];
    const double d = times[hi] - times[lo];
    if (d <= 0)
        return b;
    const double u = (t - times[lo]) / d;
    // Quintic smoothstep: every move starts and ends with zero velocity and acceleration.
    const double eased = u * u * u * (u * (6 * u - 15) + 10);
    return {a.x + (b.x - a.x) * eased, a.y + (b.y - a.y) * eased};
}

} // namespace spulwerk
