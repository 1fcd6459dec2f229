// One composed studio frame at a source time, for still previews and spulwerk-cli still.
#pragma once

#include "base/BgraImage.h"

#include <optional>

namespace spulwerk {

class Composition;

enum class PreviewWebcam {
    omitted, // no bubble, as the editor's still previews show it
    shown,   // the webcam frame of that time in its bubble (when the settings show the webcam)
};

// The canvas composed at source time `at` from the exactly decoded source frame there (the
// time kept inside the movie, at least 0.05 s before its end); the camera, cursor and click
// rings are those of the unclamped time. With PreviewWebcam::shown the webcam frame at webcam
// time (source time − webcamOffset) is drawn when such a frame exists. Empty when the source
// frame cannot be decoded. Blocks while decoding; any thread (compose is thread-safe).
std::optional<BgraImage> previewImage(const Composition& composition, double at,
                                      PreviewWebcam webcam = PreviewWebcam::omitted);

// The source time previewImage decodes for `at` in a recording of `duration` seconds: at, kept
// within 0 … duration − 0.05 s.
double previewGrabTime(double at, double duration);

} // namespace spulwerk
