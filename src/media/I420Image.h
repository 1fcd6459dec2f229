// 8-bit 4:2:0 pictures in three planes, the software encoders' own input format, and the one
// BGRA → 4:2:0 conversion every writer input uses (BT.601, limited range, as the writer tags
// its video tracks). A caller that makes its pictures band by band (the studio export) converts
// each band while it is still in the cache and hands the writer a finished I420Image, which the
// encoder then takes as it is.
#pragma once

#include "base/BgraImage.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace spulwerk {

// Plane 0 is luma (width × height), planes 1 and 2 the blue and red difference at half the
// width and height, rounded up. Rows padded to 64 bytes; one allocation for all three.
class I420Image {
public:
    I420Image(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    int chromaWidth() const { return (width_ + 1) / 2; }
    int chromaHeight() const { return (height_ + 1) / 2; }
    uint8_t* plane(int i) { return planes_[i]; }
    const uint8_t* plane(int i) const { return planes_[i]; }
    int stride(int i) const { return strides_[i]; }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<uint8_t, Free> memory_;
    uint8_t* planes_[3] = {};
    int strides_[3] = {};
};

// Converts the rows [firstRow, firstRow + rowCount) of `source` into the same rows of `out`
// (both the same size). A chroma row comes from a pair of picture rows, so firstRow is even and
// rowCount is even unless the band ends at the last row; bands converted one by one (on any
// threads at once) give the bytes a conversion of the whole picture gives.
void convertBgraToI420(BgraConstView source, I420Image& out, int firstRow, int rowCount);
// The same for a view of only those rows (rows.row(0) is picture row firstRow, rows.height of
// them, as wide as out).
void convertBgraRowsToI420(BgraConstView rows, I420Image& out, int firstRow);
// The same for a part of those rows: rows.row(0) starts at picture column firstColumn, which is
// even, and rows.width is even unless the part ends with the picture's last column. The bytes
// are those the whole rows give there.
void convertBgraSpanToI420(BgraConstView rows, I420Image& out, int firstRow, int firstColumn);

} // namespace spulwerk
