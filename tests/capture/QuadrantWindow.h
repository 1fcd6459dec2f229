// The recorder tests' window: the test client in four known quadrant colours that all switch
// to a second set with each click, and how a movie's pixels are compared with them.
#pragma once

#include "support/TestWindow.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace spulwerk::test {

// Quadrants: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right; set 0 before the first
// click, set 1 after it.
inline uint32_t quadrantColour(int set, int quadrant) {
    static constexpr uint32_t colours[2][4] = {
        {0xE02020, 0x20C040, 0x2040E0, 0xF0F0F0},
        {0x20E0E0, 0xE020E0, 0xE0E020, 0x808080},
    };
    return colours[set & 1][quadrant & 3];
}

class QuadrantWindow : public TestWindow {
public:
    QuadrantWindow(const std::string& title, int x, int y, int width, int height)
        : TestWindow(title, "CaptureTest", colourSet(0), colourSet(1), x, y, width, height) {}

private:
    static WindowPicture colourSet(int set) {
        return std::array<uint32_t, 4>{quadrantColour(set, 0), quadrantColour(set, 1),
                                       quadrantColour(set, 2), quadrantColour(set, 3)};
    }
};

// 0xRRGGBB of a BGRA pixel, alpha ignored.
inline uint32_t rgbOf(uint32_t bgra) {
    return bgra & 0xFFFFFF;
}

// Each channel within `tolerance` (the movie's 4:2:0 video shifts colours slightly).
inline bool similarColour(uint32_t rgb, uint32_t expected, int tolerance = 40) {
    for (int shift : {0, 8, 16}) {
        int a = int((rgb >> shift) & 0xFF), b = int((expected >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance)
            return false;
    }
    return true;
}

} // namespace spulwerk::test
