// The zoom list in effect for a recording: the user's stored zooms, or the automatic zooms
// over the clicks that lie inside the crop rectangle. Sorted by start.
#pragma once

#include "base/Rect.h"
#include "motion/ZoomEngine.h"
#include "recording/PointerTrack.h"
#include "recording/ProjectSettings.h"

#include <vector>

namespace spulwerk {

std::vector<ZoomSpec> effectiveZoomSpecs(const ProjectSettings& settings, const PointerTrack& track,
                                         double sourceWidth, double sourceHeight, const Rect& crop,
                                         const ZoomEngine::Parameters& parameters);

} // namespace spulwerk
