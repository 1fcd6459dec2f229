// What of source.mov an export could not read, in source time: stretches whose stored frames
// did not decode, stretches of a sound track that could not be read, and a movie that ends
// before the recording does. The export finishes around such damage and says where it was.
#pragma once

#include "media/CutComposition.h"

#include <optional>
#include <string>
#include <vector>

namespace spulwerk {

struct SoundDamage {
    std::string track; // "Systemton", "Mikrofon", "Tonspur 3"
    std::vector<SourceRange> stretches;
    bool operator==(const SoundDamage&) const = default;
};

struct SourceDamage {
    std::vector<SourceRange> picture;  // no decodable picture
    std::vector<SoundDamage> sound;    // only tracks with stretches
    std::optional<double> pictureEnds; // source.mov's picture ends here, before the recording
    double recordingSeconds = 0;       // what capture.json says, for the text
    bool any() const { return !picture.empty() || !sound.empty() || pictureEnds.has_value(); }
    // One German line per kind of damage, each ending in "\n"; "" when there is none.
    std::string text() const;
    bool operator==(const SourceDamage&) const = default;
};

// The stored frames inside `ranges` that no decoded frame matches (within `tolerance`
// seconds), as runs: each from its first missed frame to the next stored frame (trackEnd
// after the last one), cut to its range. Both lists are source times.
std::vector<SourceRange> undecodedStretches(const std::vector<double>& stored, double trackEnd,
                                            std::vector<double> decoded,
                                            const std::vector<SourceRange>& ranges,
                                            double tolerance);

// Sorted, with stretches that overlap or lie less than `join` apart merged, and those shorter
// than `minimum` left out.
std::vector<SourceRange> mergedStretches(std::vector<SourceRange> stretches, double join,
                                         double minimum);

} // namespace spulwerk
