// A picture scaled into the canvas through a coverage mask, as the webcam bubble draws its
// disc: pixman's bilinear filter and its OVER through an a8 mask, byte for byte, but only over
// the stretch of each row the mask covers, and with the picture's rows asked for from memory
// ahead of the rows that read them.
#pragma once

#include "base/BgraImage.h"

#include <cstdint>
#include <vector>

namespace spulwerk {

// Where destination pixel (x, y) samples the picture, in pixman's terms: the point
// (unitX * (x + 1/2) + offsetX, unitY * (y + 1/2) + offsetY) of a 16.16 fixed-point transform
// with a positive scale, the picture transparent outside its pixels.
struct FixedScale {
    int32_t unitX = 0x10000, offsetX = 0, unitY = 0x10000, offsetY = 0;
};

class MaskedScaler {
public:
    // Prepares the columns [columnFrom, columnTo) of the destination.
    MaskedScaler(BgraConstView image, FixedScale scale, int columnFrom, int columnTo);

    // out[i] = (sample of (from + i, y)) * mask[i] / 255 over out[i] for i in [0, to - from),
    // as pixman composites it. [from, to) lies within the prepared columns.
    void drawRow(int y, int from, int to, const uint8_t* mask, uint32_t* out);

    // Asks for the memory of the picture rows that destination row y reads over [from, to),
    // those from picture row `frontier` on, and moves the frontier past them: calls for
    // ascending rows with one frontier ask for each picture row once.
    void prefetchRow(int y, int from, int to, int& frontier) const;

private:
    void sourceRow(int y, int& top, int& weight) const;
    const uint32_t* rowOrZeros(int y) const;

    BgraConstView image_;
    FixedScale scale_;
    int columnFrom_ = 0;
    std::vector<int32_t> index_;   // left neighbour of each prepared column
    std::vector<uint32_t> weight_; // (weight of the right one << 16) | weight of the left one
    std::vector<uint32_t> sampled_;
    std::vector<uint32_t> zeros_;
};

} // namespace spulwerk
