// Resampling, zero-phase smoothing and click pinning of the cursor path. The floating-point
// steps are kept in a fixed order so that preview, export and tests draw the same cursor.
#include "motion/CursorEngine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace spulwerk {

namespace {

constexpr double sampleSpacing = 1.0 / 120.0;
constexpr double smoothingTimeConstant = 0.16; // seconds per unit of smoothing
constexpr double smoothingThreshold = 0.01;
constexpr int pinWindow = 42;         // samples on either side of a click (0.35 s)
constexpr double pinThreshold = 0.01; // pixels

// Raised-cosine weights of the click correction, index m + pinWindow.
const std::array<double, 2 * pinWindow + 1>& pinWeights() {
    static const auto weights = [] {
        std::array<double, 2 * pinWindow + 1> w{};
        for (int m = -pinWindow; m <= pinWindow; ++m)
            w[static_cast<size_t>(m + pinWindow)] = 0.5 * (1 + std::cos(std::numbers::pi * m / 42));
        return w;
    }();
    return weights;
}

} // namespace

CursorEngine::CursorEngine(const std::vector<PointerSample>& events, double duration,
                           double smoothing)
    : smoothing_(smoothing) {
    // Scroll samples carry no pointer position of their own.
    std::vector<const PointerSample*> samples;
    samples.reserve(events.size());
    for (const PointerSample& sample : events) {
        if (sample.kind != PointerKind::scroll)
            samples.push_back(&sample);
    }
    if (samples.empty() || !(duration > 0))
        return;

    const double lastIndex = std::floor(std::min(duration, maxDurationSeconds) * sampleRate);
    const size_t n = static_cast<size_t>(lastIndex) + 1;
    xs_.resize(n);
    ys_.resize(n);

    // One forward walk through the samples: the sample times grow with i.
    const size_t count = samples.size();
    size_t cursor = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * sampleSpacing;
        while (cursor + 1 < count && samples[cursor + 1]->t <= t)
            ++cursor;
        const PointerSample* a = samples[cursor];
        const PointerSample* b = a;
        if (cursor + 1 < count)
            b = samples[cursor + 1];
        const double d = b->t - a->t;
        double u = 0;
        if (d > 0) {
            u = (t - a->t) / d;
            if (u < 0)
                u = 0;
            if (u > 1)
                u = 1;
        }
        xs_[i] = a->px + (b->px - a->px) * u;
        ys_[i] = a->py + (b->py - a->py) * u;
    }

    if (smoothing > smoothingThreshold) {
        const double alpha = sampleSpacing / (smoothingTimeConstant * smoothing + sampleSpacing);
        smoothPass(xs_, alpha);
        smoothPass(ys_, alpha);
    }

    // Each correction works on the path as corrected by the clicks before it.
    for (const PointerSample& sample : events) {
        if (sample.kind == PointerKind::down)
            pinClick(sample);
    }
}

void CursorEngine::smoothPass(std::vector<double>& values, double alpha) {
    const size_t n = values.size();
    if (n < 2)
        return;
    // Forward and then backward: the two delays cancel, turns are smoothed symmetrically.
    double s = values[0];
    for (size_t i = 1; i < n; ++i) {
        s = s + alpha * (values[i] - s);
        values[i] = s;
    }
    s = values[n - 1];
    for (size_t i = n - 1; i-- > 0;) {
        s = s + alpha * (values[i] - s);
        values[i] = s;
    }
}

void CursorEngine::pinClick(const PointerSample& click) {
    const size_t n = xs_.size();
    // A click whose time is not a number belongs to no sample.
    if (n == 0 || std::isnan(click.t))
        return;
    const double rounded = std::round(click.t * sampleRate); // halves away from zero
    const double last = static_cast<double>(n - 1);
    const size_t j = rounded <= 0 ? 0 : rounded >= last ? n - 1 : static_cast<size_t>(rounded);
    const double dx = click.px - xs_[j];
    const double dy = click.py - ys_[j];
    if (std::abs(dx) <= pinThreshold && std::abs(dy) <= pinThreshold)
        return;
    const auto& weights = pinWeights();
    const size_t first = j >= static_cast<size_t>(pinWindow) ? j - pinWindow : 0;
    const size_t end = std::min(n, j + pinWindow + 1);
    for (size_t k = first; k < end; ++k) {
        const double w = weights[k + pinWindow - j];
        xs_[k] += dx * w;
        ys_[k] += dy * w;
    }
}

std::optional<Point> CursorEngine::position(double at) const {
    const size_t n = xs_.size();
    if (n < 2)
        return std::nullopt;
    const double f = at * sampleRate;
    const double highest = static_cast<double>(n - 2);
    // Limited while still a double: a huge or negative time must not overflow the index.
    const double whole = f >= highest ? highest : f > 0 ? std::trunc(f) : 0;
    const size_t i = static_cast<size_t>(whole);
    double u = f - whole;
    if (u < 0)
        u = 0;
    if (u > 1)
        u = 1;
    return Point{xs_[i] + (xs_[i + 1] - xs_[i]) * u, ys_[i] + (ys_[i + 1] - ys_[i]) * u};
}

} // namespace spulwerk
