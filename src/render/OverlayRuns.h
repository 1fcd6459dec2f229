// A tile of the canvas composited source-over at its own pixels, kept as the runs of each row
// that change anything: shades (black of some alpha, as shadows are: one byte a pixel) and
// colours (premultiplied pixels). A bubble's shadow and rim take a tenth of their tile's
// memory this way, and the disc inside the rim none.
#pragma once

#include "render/RenderState.h"

#include <cstdint>
#include <vector>

namespace spulwerk {

class OverlayRuns {
public:
    OverlayRuns() = default;
    explicit OverlayRuns(const BgraTile& tile);

    int x() const { return x_; }
    int y() const { return y_; }
    int height() const { return height_; }

    // Row `row` of the tile over canvasRow (canvasRow[0] is canvas column 0), only columns
    // [left, right): the bytes pixel::overPixels of the tile's row gives.
    void drawRow(int row, uint32_t* canvasRow, int left, int right) const;

    // Asks for the memory of the rows [first, end) of the tile.
    void prefetchRows(int first, int end) const;

private:
    struct Run {
        int32_t from = 0, to = 0; // canvas columns
        uint32_t data = 0;        // first value in shades_ or colours_
        bool shade = false;
    };
    int x_ = 0, y_ = 0, height_ = 0;
    // Per row, and once more for the end: its first run, shade and colour.
    std::vector<uint32_t> rowRuns_, rowShades_, rowColours_;
    std::vector<Run> runs_;
    std::vector<uint8_t> shades_;
    std::vector<uint32_t> colours_;
};

} // namespace spulwerk
