// Where a pointer event lies in the recorded picture: through the capture geometry for display
// and region recordings, relative to the window's recorded frame for window recordings.
#pragma once

#include "base/Rect.h"
#include "recording/Geometry.h"
#include "recording/PointerTrack.h"

#include <vector>

namespace spulwerk {

struct PicturePosition {
    double px = 0, py = 0; // source pixels, top-left origin, not clamped
    double nx = 0, ny = 0; // fractions of the pixel size; 0 when it is not positive
    bool operator==(const PicturePosition&) const = default;
};

// global: the event's position in global desktop points. t: its recording time, on the same
// time line as the frames. windowFrames: in ascending t as sampled; empty for recordings
// without frames. With frames, the last one not after t applies (the first one before them
// all), and the geometry contributes only its scale and pixel size.
PicturePosition mapPointerPosition(Point global, double t, const Geometry& geometry,
                                   const std::vector<WindowFrameSample>& windowFrames);

} // namespace spulwerk
