// The studio's cursor path: the recorded pointer resampled at 120 Hz, smoothed without delay
// and bent back onto every click, so the drawn cursor sits where the click ring is drawn.
#pragma once

#include "base/Rect.h"
#include "recording/PointerTrack.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace spulwerk {

// An immutable value: built once (linear in samples, duration and clicks), then copied freely
// and read from any thread.
class CursorEngine {
public:
    static constexpr double sampleRate = 120;
    // The longest path built: a longer duration (only a damaged capture.json claims one) would
    // exhaust memory, so the path then ends here and holds its last position.
    static constexpr double maxDurationSeconds = 24 * 3600;

    // events in recorded order (non-decreasing t); duration in seconds; smoothing 0 ... 1.
    CursorEngine(const std::vector<PointerSample>& events, double duration, double smoothing);

    // Source pixels, top-left origin; absent when the path has fewer than two samples.
    std::optional<Point> position(double at) const; // no allocation
    double smoothing() const { return smoothing_; }
    size_t sampleCount() const { return xs_.size(); }

private:
    static void smoothPass(std::vector<double>& values, double alpha);
    void pinClick(const PointerSample& click);

    double smoothing_ = 0;
    // Sample i belongs to the time i / 120; the look-up derives the index from the time, so
    // the times themselves are not stored.
    std::vector<double> xs_, ys_;
};

} // namespace spulwerk
