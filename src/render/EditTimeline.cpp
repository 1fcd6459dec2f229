#include "render/EditTimeline.h"

#include <algorithm>

namespace spulwerk {

namespace {

constexpr double minimumPiece = 0.001; // pieces this short between cuts are dropped

} // namespace

EditTimeline::EditTimeline(double trimStart, double trimEnd, std::vector<CutRange> cuts,
                           double duration) {
    // NaN fails every comparison: it counts as 0 here, and a start before the recording as
    // its beginning.
    const double length = duration > 0 ? duration : 0;
    effectiveEnd_ = trimEnd > 0.01 ? std::min(trimEnd, length) : length;
    effectiveStart_ =
        std::clamp(trimStart > 0 ? trimStart : 0.0, 0.0, std::max(effectiveEnd_ - 0.5, 0.0));

    const double s = effectiveStart_;
    const double e = effectiveEnd_;
    std::stable_sort(cuts.begin(), cuts.end(),
                     [](const CutRange& a, const CutRange& b) { return a.start < b.start; });
    double cursor = s;
    for (const CutRange& cut : cuts) {
        double a = std::max(cut.start, s);
        double b = std::min(cut.end, e);
        if (!(a < b))
            continue;
        if (cursor + minimumPiece < a)
            segments_.push_back({cursor, a});
        cursor = std::max(cursor, b);
    }
    if (cursor + minimumPiece < e)
        segments_.push_back({cursor, e});

    // Summed in order, exactly as a caller adding the lengths would.
    for (const TimeSegment& segment : segments_)
        outputDuration_ += segment.end - segment.start;
}

EditTimeline EditTimeline::from(const ProjectSettings& settings, double duration) {
    return EditTimeline(settings.trimStart, settings.trimEnd, settings.cuts, duration);
}

double EditTimeline::sourceTime(double forOutput) const {
    double remaining = forOutput;
    for (const TimeSegment& segment : segments_) {
        double length = segment.end - segment.start;
        if (remaining < length)
            return segment.start + remaining;
        remaining -= length;
    }
    return segments_.empty() ? forOutput : segments_.back().end;
}

} // namespace spulwerk
