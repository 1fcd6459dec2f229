// An 8-bit coverage buffer that cairo (A8) can draw into and pixman (a8) can read from.
#pragma once

#include "base/PictureMemory.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace spulwerk {

// One byte of coverage per pixel, rows padded to 4 bytes (pixman a8 and cairo A8 need that).
struct AlphaImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t, PictureAllocator<uint8_t>> data;

    AlphaImage() = default;
    AlphaImage(int w, int h)
        : width(w), height(h), stride((w + 3) / 4 * 4),
          data(static_cast<size_t>(stride) * static_cast<size_t>(h), 0) {}
    uint8_t* row(int y) { return data.data() + static_cast<size_t>(y) * stride; }
    const uint8_t* row(int y) const { return data.data() + static_cast<size_t>(y) * stride; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
};

} // namespace spulwerk
