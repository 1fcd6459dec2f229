// Automatic zooms and the camera path. The floating-point steps are kept in a fixed order
// so that every build (preview, export, tests) computes the very same camera.
#include "motion/ZoomEngine.h"

#include <algorithm>
#include <cmath>

namespace spulwerk {

namespace {

// Keys the engine appends are at least this far apart, so no bracket has zero length.
constexpr double minKeySpacing = 0.01;
// The gap left after a zoom-out before the next zoom-in, and before a following zoom.
constexpr double zoomGap = 0.05;

// A zoom factor below 1 would shrink the picture; a factor that is not a number means none.
double atLeastOne(double scale) {
    return scale > 1 ? scale : 1.0;
}

bool isClickInside(const PointerSample& sample, double width, double height) {
    // Written as positive comparisons so that a coordinate that is not a number fails them.
    return sample.kind == PointerKind::down && sample.px >= 0 && sample.px <= width &&
           sample.py >= 0 && sample.py <= height;
}

} // namespace

ZoomEngine::Parameters ZoomEngine::Parameters::forStudio(double zoomScale, Tempo tempo) {
    Parameters parameters;
    const double tempoFactor = factor(tempo);
    parameters.scale = zoomScale;
    parameters.zoomInDuration *= tempoFactor;
    parameters.zoomOutDuration *= tempoFactor;
    parameters.panDuration *= tempoFactor;
    return parameters;
}

std::vector<ZoomSpec> ZoomEngine::autoSpecs(const std::vector<PointerSample>& clicks,
                                            double sourceWidth, double sourceHeight,
                                            const Parameters& parameters) {
    std::vector<ZoomSpec> specs;
    if (!(sourceWidth > 0) || !(sourceHeight > 0))
        return specs;
    std::vector<const PointerSample*> selected;
    for (const PointerSample& sample : clicks) {
        if (isClickInside(sample, sourceWidth, sourceHeight))
            selected.push_back(&sample);
    }
    if (selected.empty())
        return specs;
    std::stable_sort(selected.begin(), selected.end(),
                     [](const PointerSample* a, const PointerSample* b) { return a->t < b->t; });

    const Parameters& p = parameters;
    const double panDistance = p.panThreshold * sourceWidth;
    double previousZoomOutEnd = 0;
    size_t burstBegin = 0;
    while (burstBegin < selected.size()) {
        // A burst lasts as long as no pause between neighbouring clicks exceeds the gap.
        size_t burstEnd = burstBegin + 1;
        while (burstEnd < selected.size() &&
               selected[burstEnd]->t - selected[burstEnd - 1]->t <= p.groupGap)
            ++burstEnd;
        const PointerSample& first = *selected[burstBegin];
        const PointerSample& last = *selected[burstEnd - 1];

        ZoomSpec spec;
        spec.start = std::max(first.t + p.arrival - p.zoomInDuration, previousZoomOutEnd + zoomGap);
        spec.focus.push_back(
            {spec.start + p.zoomInDuration, first.px / sourceWidth, first.py / sourceHeight});
        const PointerSample* anchor = &first;
        for (size_t i = burstBegin + 1; i < burstEnd; ++i) {
            const PointerSample& c = *selected[i];
            const double dx = c.px - anchor->px;
            const double dy = c.py - anchor->py;
            if (std::sqrt(dx * dx + dy * dy) > panDistance) {
                // Hold the old point until the pan begins, arrive shortly after the click.
                spec.focus.push_back({c.t + p.arrival - p.panDuration, anchor->px / sourceWidth,
                                      anchor->py / sourceHeight});
                spec.focus.push_back({c.t + p.arrival, c.px / sourceWidth, c.py / sourceHeight});
                anchor = &c;
            }
        }
        spec.end = last.t + p.hold;
        spec.scale = p.scale;
        previousZoomOutEnd = spec.end + p.zoomOutDuration;
        specs.push_back(std::move(spec));
        burstBegin = burstEnd;
    }
    return specs;
}

ZoomEngine::ZoomEngine(std::vector<ZoomSpec> specs, double sourceWidth, double sourceHeight,
                       const Parameters& parameters) {
    const Parameters& p = parameters;
    scaleKeys_.append(0, 1, 0);
    focusKeys_.append(0, sourceWidth * 0.5, sourceHeight * 0.5);
    std::stable_sort(specs.begin(), specs.end(),
                     [](const ZoomSpec& a, const ZoomSpec& b) { return a.start < b.start; });
    events_.reserve(specs.size());

    std::vector<FocusKey> focus;
    for (size_t i = 0; i < specs.size(); ++i) {
        const ZoomSpec& s = specs[i];
        const double zoomedIn = s.start + p.zoomInDuration;
        const double e = std::max(s.end, zoomedIn);
        double h = e;
        bool zoomsOut = true;
        if (i + 1 < specs.size() && e + p.zoomOutDuration > specs[i + 1].start) {
            // The zoom-out would not finish before the next zoom: stay zoomed and move on.
            zoomsOut = false;
            h = std::max(zoomedIn, std::min(specs[i + 1].start - zoomGap, e));
        }

        // Scale: pin the factor reached so far, zoom in, hold, maybe zoom out.
        const double scale = atLeastOne(s.scale);
        const double pinnedScale = scaleKeys_.interpolate(s.start).x;
        const double t1 = std::max(s.start, scaleKeys_.lastTime() + minKeySpacing);
        const double t2 = std::max(zoomedIn, t1 + minKeySpacing);
        const double t3 = std::max(h, t2 + minKeySpacing);
        scaleKeys_.append(t1, pinnedScale, 0);
        scaleKeys_.append(t2, scale, 0);
        scaleKeys_.append(t3, scale, 0);
        if (zoomsOut)
            scaleKeys_.append(std::max(h + p.zoomOutDuration, t3 + minKeySpacing), 1, 0);

        // Focus: hold the present point until the start, then the spec's keys up to the hold
        // end (or its earliest key when all lie later), and stay on the last one.
        focus = s.focus;
        std::stable_sort(focus.begin(), focus.end(),
                         [](const FocusKey& a, const FocusKey& b) { return a.t < b.t; });
        bool anyAtOrBeforeHold = false;
        for (const FocusKey& key : focus)
            anyAtOrBeforeHold = anyAtOrBeforeHold || key.t <= h;
        const FocusKey* earliestAlone = anyAtOrBeforeHold || focus.empty() ? nullptr : &focus[0];
        auto isSelected = [&](const FocusKey& key) {
            return key.t <= h || &key == earliestAlone;
        };

        const KeyPath::Value pinnedFocus = focusKeys_.interpolate(s.start);
        focusKeys_.append(std::max(s.start, focusKeys_.lastTime() + minKeySpacing), pinnedFocus.x,
                          pinnedFocus.y);
        const FocusKey* lastSelected = nullptr;
        for (const FocusKey& key : focus) {
            if (!isSelected(key))
                continue;
            focusKeys_.append(std::max(std::min(key.t, h), focusKeys_.lastTime() + minKeySpacing),
                              key.x * sourceWidth, key.y * sourceHeight);
            lastSelected = &key;
        }
        if (zoomsOut && lastSelected) {
            focusKeys_.append(
                std::max(h + p.zoomOutDuration, focusKeys_.lastTime() + minKeySpacing),
                lastSelected->x * sourceWidth, lastSelected->y * sourceHeight);
        }

        events_.push_back({s.start, h});
    }
    scaleKeys_.finish();
    focusKeys_.finish();
}

ZoomEngine::ZoomEngine(std::vector<ZoomSpec> specs, double sourceWidth, double sourceHeight)
    : ZoomEngine(std::move(specs), sourceWidth, sourceHeight, Parameters()) {}

ZoomEngine::Camera ZoomEngine::camera(double at) const {
    const KeyPath::Value scale = scaleKeys_.interpolate(at);
    const KeyPath::Value focus = focusKeys_.interpolate(at);
    return {atLeastOne(scale.x), focus.x, focus.y};
}

} // namespace spulwerk
