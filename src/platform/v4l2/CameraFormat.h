// The pieces of opening a camera that need no device: the size rule and the conversion of
// libv4l2's BGR24 frames to our BGRA.
#pragma once

#include "base/BgraImage.h"
#include "platform/CameraDevices.h"

#include <cstdint>
#include <functional>

namespace spulwerk::v4l2 {

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// canDeliver(w, h): whether the camera delivers exactly that size.
PixelSize chooseCameraSize(CameraSizeRule rule, PixelSize current,
                           const std::function<bool(int, int)>& canDeliver);

// Rows of B, G, R bytes (srcStride bytes apart) into opaque BGRA of dst's size.
void bgr24ToBgra(const uint8_t* src, int srcStride, BgraView dst);

} // namespace spulwerk::v4l2
