// A presentation time as a rational number (value / timescale seconds), so that times given to
// the writer and read back from a movie compare exactly instead of through rounded doubles.
#pragma once

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <numeric>

namespace spulwerk {

// Products of two 64-bit ticks and a 32-bit timescale need more than 64 bits.
__extension__ typedef __int128 MediaTimeWide;

struct MediaTime {
    int64_t value = 0;
    int32_t timescale = 600;

    // The recorders' host-clock seconds and the export's n / fps both land exactly on a
    // 90 kHz grid for the usual frame rates (24, 25, 30, 50, 60).
    static constexpr int32_t defaultTimescale = 90000;

    static MediaTime fromSeconds(double seconds, int32_t timescale = defaultTimescale) {
        return {static_cast<int64_t>(std::llround(seconds * timescale)), timescale};
    }
    double seconds() const { return timescale > 0 ? static_cast<double>(value) / timescale : 0.0; }
    // Rounded to the nearest tick of the new timescale.
    MediaTime convertedTo(int32_t newTimescale) const {
        MediaTimeWide scaled = static_cast<MediaTimeWide>(value) * newTimescale;
        MediaTimeWide half = timescale / 2;
        MediaTimeWide q =
            scaled >= 0 ? (scaled + half) / timescale : -((-scaled + half) / timescale);
        return {static_cast<int64_t>(q), newTimescale};
    }

    // Exact when the common timescale fits; otherwise in a's timescale, rounded.
    friend MediaTime operator+(const MediaTime& a, const MediaTime& b) {
        int64_t common = std::lcm<int64_t>(a.timescale, b.timescale);
        if (common > std::numeric_limits<int32_t>::max())
            return {a.value + b.convertedTo(a.timescale).value, a.timescale};
        auto ts = static_cast<int32_t>(common);
        return {a.value * (common / a.timescale) + b.value * (common / b.timescale), ts};
    }
    friend MediaTime operator-(const MediaTime& a, const MediaTime& b) {
        return a + MediaTime{-b.value, b.timescale};
    }

    friend bool operator==(const MediaTime& a, const MediaTime& b) {
        return static_cast<MediaTimeWide>(a.value) * b.timescale ==
               static_cast<MediaTimeWide>(b.value) * a.timescale;
    }
    friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
        MediaTimeWide l = static_cast<MediaTimeWide>(a.value) * b.timescale;
        MediaTimeWide r = static_cast<MediaTimeWide>(b.value) * a.timescale;
        return l < r ? std::strong_ordering::less
                     : (l > r ? std::strong_ordering::greater : std::strong_ordering::equal);
    }
};

} // namespace spulwerk
