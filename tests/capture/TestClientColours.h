// The test client's picture: four quadrants (top-left, top-right, bottom-left, bottom-right)
// in one of two colour sets; each click switches the set.
#pragma once

#include <cstdint>

namespace spulwerk::test {

inline uint32_t quadrantColour(int set, int quadrant) {
    static constexpr uint32_t colours[2][4] = {
        {0xE02020, 0x20C040, 0x2040E0, 0xF0F0F0},
        {0x20E0E0, 0xE020E0, 0xE0E020, 0x808080},
    };
    return colours[set & 1][quadrant & 3];
}

} // namespace spulwerk::test
