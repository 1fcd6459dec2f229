// The edit timeline: which stretches of the recording survive trim and cuts, how long the
// output is, and which source time an output time shows. Output plays at recording speed.
#pragma once

#include "recording/ProjectSettings.h"

#include <vector>

namespace spulwerk {

struct TimeSegment {
    double start = 0; // source seconds
    double end = 0;
    bool operator==(const TimeSegment&) const = default;
};

class EditTimeline {
public:
    EditTimeline(double trimStart, double trimEnd, std::vector<CutRange> cuts, double duration);
    static EditTimeline from(const ProjectSettings& settings, double duration);

    // trimEnd above 0.01 limited to the duration; otherwise the duration.
    double effectiveEnd() const { return effectiveEnd_; }
    // trimStart, kept at least 0.5 s before the effective end and not below 0.
    double effectiveStart() const { return effectiveStart_; }
    // Ascending, disjoint, each longer than 0.001 s.
    const std::vector<TimeSegment>& keptSegments() const { return segments_; }
    double outputDuration() const { return outputDuration_; }
    // A time exactly at a segment boundary belongs to the following segment; times past the
    // end show the end of the last segment; without segments the time is returned unchanged.
    double sourceTime(double forOutput) const;

private:
    double effectiveEnd_ = 0;
    double effectiveStart_ = 0;
    std::vector<TimeSegment> segments_;
    double outputDuration_ = 0;
};

} // namespace spulwerk
