// The valid range of every number that project.json and capture.json hold, each written down
// once. The readers bring every value into its range, the editor's controls offer the same
// ranges, and everything after the readers relies on them instead of checking again.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace spulwerk {

// A continuous setting: a value outside the range becomes its nearest bound, a value that is
// not a number the fallback (the field's default).
struct ValueRange {
    double minimum = 0;
    double maximum = 0;
    double fallback = 0;

    constexpr double bound(double value) const {
        if (std::isnan(value))
            return fallback;
        return std::clamp(value, minimum, maximum);
    }
    constexpr bool contains(double value) const { return value >= minimum && value <= maximum; }
};

// A choice stored as a whole number: anything but one of the choices is the fallback, since
// the nearest choice of a corner or a size someone did not pick means nothing.
template <size_t N> struct ChoiceRange {
    std::array<int64_t, N> choices;
    int64_t fallback = 0;

    constexpr int64_t bound(int64_t value) const {
        return std::find(choices.begin(), choices.end(), value) != choices.end() ? value : fallback;
    }
};

// The longest stretch of time a recording folder may speak of: four weeks. No recording lasts
// that long, and a frame index of any time in it stays far inside 64 bits at any frame rate.
inline constexpr double maxRecordingSeconds = 4 * 7 * 24 * 3600.0;
// Global desktop coordinates and sizes (points) beyond any arrangement of screens.
inline constexpr double maxDesktopPoints = 1e6;

// project.json, as the editor offers each value.
namespace settingRanges {
// trimStart, trimEnd, the cuts, the zooms' times and their focus keys' times.
inline constexpr ValueRange time{0, maxRecordingSeconds, 0};
inline constexpr ValueRange zoomScale{1.0, 3.0, 1.6}; // also a stored zoom's own scale
inline constexpr ValueRange smoothing{0.0, 1.0, 0.88};
inline constexpr ValueRange cursorScale{0.8, 2.6, 1.7};
inline constexpr ValueRange backgroundRed{0.0, 1.0, 0.13};
inline constexpr ValueRange backgroundGreen{0.0, 1.0, 0.16};
inline constexpr ValueRange backgroundBlue{0.0, 1.0, 0.21};
inline constexpr ValueRange padding{0.0, 0.14, 0.055};
inline constexpr ValueRange cornerRadius{0.0, 48.0, 26.0};
inline constexpr ValueRange systemVolume{0.0, 2.0, 1.0};
inline constexpr ValueRange micVolume{0.0, 2.0, 1.0};
inline constexpr ValueRange webcamSize{0.14, 0.45, 0.26};
inline constexpr ValueRange webcamZoom{1.0, 2.2, 1.0};
inline constexpr ValueRange crop{0.0, 0.4, 0.0}; // each of the four edges
// A focus key's x and y: fractions of the picture.
inline constexpr ValueRange normalized{0.0, 1.0, 0.0};
// A mask's corner and its width and height (negative when drawn towards the corner), also
// fractions of the picture. A mask may reach beyond the picture and is cut to it; these
// bounds keep every mask that shows any part of it as it is.
inline constexpr ValueRange maskPosition{-1.0, 2.0, 0.0};
inline constexpr ValueRange maskExtent{-3.0, 3.0, 0.0};
inline constexpr ChoiceRange<4> webcamCorner{{0, 1, 2, 3}, 0};
// The editor offers 1080, 1440 and 2160; the command line and the tests export smaller
// pictures too, so any even height up to 2160 is kept.
inline constexpr int64_t minExportHeight = 2;
inline constexpr int64_t maxExportHeight = 2160;
inline constexpr int64_t defaultExportHeight = 1440;
constexpr int64_t boundExportHeight(int64_t height) {
    return height >= minExportHeight && height <= maxExportHeight && height % 2 == 0
               ? height
               : defaultExportHeight;
}
// More masks than anyone draws by hand; a file with more keeps its first this many.
inline constexpr size_t maxMasks = 100;
} // namespace settingRanges

// capture.json. The picture size, the frame rate and the scale have no sensible nearest value:
// CaptureInfo::implausibility refuses a folder whose values lie outside their ranges.
namespace captureRanges {
inline constexpr ValueRange duration{0, maxRecordingSeconds, 0};
inline constexpr ValueRange webcamOffset{-maxRecordingSeconds, maxRecordingSeconds, 0};
// t0HostClock and t0MediaTime: seconds of a monotonic clock, any finite reading.
inline constexpr ValueRange hostClock{-1e12, 1e12, 0};
inline constexpr ValueRange desktopPosition{-maxDesktopPoints, maxDesktopPoints, 0};
inline constexpr ValueRange desktopSize{0, maxDesktopPoints, 0};
inline constexpr int64_t maxPictureSide = 16384;
inline constexpr int64_t maxFps = 1000;
inline constexpr double maxPointPixelScale = 16;
} // namespace captureRanges

} // namespace spulwerk
