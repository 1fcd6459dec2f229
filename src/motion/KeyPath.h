// Keyframes of a two-component value over time, read with the quintic ease between
// neighbouring keys; the zoom engine keeps one for the zoom factor and one for the focus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace spulwerk {

class KeyPath {
public:
    struct Value {
        double x = 0, y = 0;
    };

    // Times must not decrease.
    void append(double t, double x, double y);
    bool empty() const { return times_.empty(); }
    double lastTime() const { return times_.back(); }

    // Builds the look-up index once all keys are in; appending afterwards drops it.
    void finish();

    // At or before the first key its value, at or after the last key its value, in between
    // the eased blend of the last key at or before t and the key after it. (1, 0) when
    // empty. No allocation.
    Value interpolate(double t) const;

private:
    size_t bucketOf(double t) const;

    std::vector<double> times_;
    std::vector<Value> values_;
    // A uniform grid over the key times: firstInBucket_[b] is the first key whose bucket is
    // b or later. It narrows the bisection to the keys of one bucket, so that a look-up does
    // not wait on a dozen dependent loads. Empty: plain bisection over all keys.
    std::vector<uint32_t> firstInBucket_;
    double gridStart_ = 0;
    double bucketsPerSecond_ = 0;
};

} // namespace spulwerk
