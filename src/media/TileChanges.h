// Which tiles of a picture changed from one frame to the next: the readers find them while
// decoding, the studio export composes only what they touch.
#pragma once

#include "base/BgraImage.h"

#include <cstdint>
#include <vector>

namespace spulwerk {

// Tiles of tileWidth × tileHeight pixels of a screen frame, each marked when it (may have)
// changed. A default-made map has no size and counts as all changed.
class TileChanges {
public:
    static constexpr int tileWidth = 64;
    static constexpr int tileHeight = 8;

    // A map for a frame of this size with nothing marked.
    void reset(int width, int height);
    void markAll();

    int width() const { return width_; }
    int height() const { return height_; }
    int tileColumns() const { return columns_; }
    int tileRows() const { return rows_; }
    bool all() const { return all_; }
    bool changed(int column, int row) const {
        return all_ || marks_[static_cast<size_t>(row) * static_cast<size_t>(columns_) +
                              static_cast<size_t>(column)] != 0;
    }

    // Adds other's marks; a map of another size marks everything.
    void add(const TileChanges& other);

    // Marks the tiles of tile rows [fromTileRow, toTileRow) in which a and b (both of this
    // map's size) differ. Disjoint tile rows may be compared on several threads at once.
    void compare(BgraConstView a, BgraConstView b, int fromTileRow, int toTileRow);
    // The same for two 8-bit 4:2:0 pictures of this map's size, given by their three planes
    // (luma, then the two at half width and height): a tile differs where its luma or the
    // chroma under it does.
    void compareI420(const uint8_t* const a[3], const int aStrides[3], const uint8_t* const b[3],
                     const int bStrides[3]);

private:
    int width_ = 0, height_ = 0, columns_ = 0, rows_ = 0;
    bool all_ = true;
    std::vector<uint8_t> marks_;
};

} // namespace spulwerk
