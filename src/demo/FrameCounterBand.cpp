// Draws and reads the binary frame counter band of the demo pictures.
#include "demo/FrameCounterBand.h"

#include <algorithm>
#include <cmath>

namespace spulwerk {

namespace {

constexpr uint32_t white = 0xffffffffu;
constexpr uint32_t black = 0xff000000u;
constexpr uint32_t plate = 0xfff0a030u;

void fill(BgraView picture, int x0, int y0, int x1, int y1, uint32_t colour) {
    x0 = std::clamp(x0, 0, picture.width);
    x1 = std::clamp(x1, 0, picture.width);
    y0 = std::clamp(y0, 0, picture.height);
    y1 = std::clamp(y1, 0, picture.height);
    for (int y = y0; y < y1; ++y)
        std::fill(picture.pixels(y) + x0, picture.pixels(y) + x1, colour);
}

// Luma-like brightness (0 … 255) averaged over a rectangle of frame pixels.
double brightness(BgraConstView frame, int x0, int y0, int x1, int y1) {
    x0 = std::clamp(x0, 0, frame.width);
    x1 = std::clamp(x1, 0, frame.width);
    y0 = std::clamp(y0, 0, frame.height);
    y1 = std::clamp(y1, 0, frame.height);
    if (x1 <= x0 || y1 <= y0)
        return -1;
    double sum = 0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* p = frame.row(y) + static_cast<ptrdiff_t>(x0) * 4;
        for (int x = x0; x < x1; ++x, p += 4)
            sum += (p[0] + 2.0 * p[1] + p[2]) / 4.0;
    }
    return sum / (static_cast<double>(x1 - x0) * (y1 - y0));
}

} // namespace

FrameCounterBand FrameCounterBand::forPicture(int width, int height) {
    FrameCounterBand band;
    band.block = std::max(16, static_cast<int>(std::lround(width / 80.0)));
    band.left = band.block;
    band.top = height - 2 * band.block;
    return band;
}

bool FrameCounterBand::fits(int width, int height) {
    const FrameCounterBand band = forPicture(width, height);
    return width >= (bits + 2) * band.block && height >= 3 * band.block;
}

Rect FrameCounterBand::area() const {
    const double pad = block / 4;
    return {left - pad, top - pad, bits * block + 2 * pad, block + 2 * pad};
}

void FrameCounterBand::draw(BgraView picture, int frameNumber) const {
    const int pad = block / 4;
    fill(picture, left - pad, top - pad, left + bits * block + pad, top + block + pad, plate);
    const auto value = static_cast<unsigned>(frameNumber) & 0xffffu;
    for (int i = 0; i < bits; ++i) {
        const bool one = (value >> (bits - 1 - i)) & 1u;
        fill(picture, left + i * block, top, left + (i + 1) * block, top + block,
             one ? white : black);
    }
}

int frameCounterAt(BgraConstView frame) {
    return frameCounterAt(
        frame, frame.width, frame.height,
        Rect{0, 0, static_cast<double>(frame.width), static_cast<double>(frame.height)});
}

int frameCounterAt(BgraConstView frame, int sourceWidth, int sourceHeight, Rect pictureInFrame) {
    if (frame.isEmpty() || sourceWidth <= 0 || sourceHeight <= 0 || pictureInFrame.isEmpty())
        return -1;
    const FrameCounterBand band = FrameCounterBand::forPicture(sourceWidth, sourceHeight);
    const double sx = pictureInFrame.width / sourceWidth;
    const double sy = pictureInFrame.height / sourceHeight;
    // Only the middle half of each block: its edges bleed into the neighbours after scaling
    // and chroma subsampling.
    const double quarter = band.block / 4.0;
    int value = 0;
    for (int i = 0; i < FrameCounterBand::bits; ++i) {
        const double bx = band.left + i * band.block;
        const double x0 = pictureInFrame.x + (bx + quarter) * sx;
        const double x1 = pictureInFrame.x + (bx + 3 * quarter) * sx;
        const double y0 = pictureInFrame.y + (band.top + quarter) * sy;
        const double y1 = pictureInFrame.y + (band.top + 3 * quarter) * sy;
        const double level =
            brightness(frame, static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)),
                       static_cast<int>(std::ceil(x1)), static_cast<int>(std::ceil(y1)));
        if (level < 0)
            return -1;
        if (level > 184)
            value = value * 2 + 1;
        else if (level < 72)
            value = value * 2;
        else
            return -1;
    }
    return value;
}

} // namespace spulwerk
