// The visible part of the source picture after cropping, in source pixels (top-left origin).
#pragma once

#include "base/Rect.h"
#include "recording/ProjectSettings.h"

namespace spulwerk {

// Each crop fraction counts as 0 when not positive and at most 0.4; edges round half away
// from zero.
Rect cropRect(const ProjectSettings& settings, double sourceWidth, double sourceHeight);

} // namespace spulwerk
