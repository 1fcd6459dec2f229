#include "render/ZoomList.h"

#include <algorithm>

namespace spulwerk {

std::vector<ZoomSpec> effectiveZoomSpecs(const ProjectSettings& settings, const PointerTrack& track,
                                         double sourceWidth, double sourceHeight, const Rect& crop,
                                         const ZoomEngine::Parameters& parameters) {
    std::vector<ZoomSpec> specs;
    if (settings.zooms) {
        specs = *settings.zooms;
    } else {
        // Clicks on cropped-away parts of the picture never cause a zoom.
        std::vector<PointerSample> samples;
        samples.reserve(track.events.size());
        for (const PointerSample& sample : track.events) {
            if (sample.kind == PointerKind::down && !crop.contains({sample.px, sample.py}))
                continue;
            samples.push_back(sample);
        }
        specs = ZoomEngine::autoSpecs(samples, sourceWidth, sourceHeight, parameters);
    }
    std::stable_sort(specs.begin(), specs.end(),
                     [](const ZoomSpec& a, const ZoomSpec& b) { return a.start < b.start; });
    return specs;
}

} // namespace spulwerk
