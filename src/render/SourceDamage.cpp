// Finding and naming the unreadable stretches of a source movie.
#include "render/SourceDamage.h"

#include "base/NumberFormat.h"

#include <algorithm>

namespace spulwerk {

namespace {

std::string seconds(double value) {
    return fixedDecimal(value, 2);
}

std::string listed(const std::vector<SourceRange>& stretches) {
    std::string text;
    for (const SourceRange& r : stretches) {
        if (!text.empty())
            text += ", ";
        text += seconds(r.start) + "–" + seconds(r.end) + " s";
    }
    return text;
}

} // namespace

std::string SourceDamage::text() const {
    std::string text;
    if (pictureEnds)
        text += "source.mov enthält Bild nur bis " + seconds(*pictureEnds) +
                " s, die Aufnahme ist " + seconds(recordingSeconds) +
                " s lang; das Video endet dort.\n";
    if (!picture.empty())
        text += "Kein lesbares Bild in source.mov bei " + listed(picture) +
                " (dort steht das letzte lesbare Bild).\n";
    for (const SoundDamage& track : sound)
        text += "Kein lesbarer Ton (" + track.track + ") bei " + listed(track.stretches) +
                " (dort ist Stille).\n";
    return text;
}

std::vector<SourceRange> undecodedStretches(const std::vector<double>& stored, double trackEnd,
                                            std::vector<double> decoded,
                                            const std::vector<SourceRange>& ranges,
                                            double tolerance) {
    std::sort(decoded.begin(), decoded.end());
    auto wasDecoded = [&](double t) {
        auto near = std::lower_bound(decoded.begin(), decoded.end(), t - tolerance);
        return near != decoded.end() && *near <= t + tolerance;
    };
    std::vector<SourceRange> stretches;
    for (const SourceRange& range : ranges) {
        auto at = std::lower_bound(stored.begin(), stored.end(), range.start);
        while (at != stored.end() && *at < range.end) {
            if (wasDecoded(*at)) {
                ++at;
                continue;
            }
            const double start = *at;
            while (at != stored.end() && *at < range.end && !wasDecoded(*at))
                ++at;
            const double next = at != stored.end() ? *at : trackEnd;
            stretches.push_back({start, std::min(std::max(next, start), range.end)});
        }
    }
    return stretches;
}

std::vector<SourceRange> mergedStretches(std::vector<SourceRange> stretches, double join,
                                         double minimum) {
    std::sort(stretches.begin(), stretches.end(),
              [](const SourceRange& a, const SourceRange& b) { return a.start < b.start; });
    std::vector<SourceRange> merged;
    for (const SourceRange& r : stretches) {
        if (!merged.empty() && r.start <= merged.back().end + join)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }
    std::erase_if(merged, [&](const SourceRange& r) { return r.end - r.start < minimum; });
    return merged;
}

} // namespace spulwerk
