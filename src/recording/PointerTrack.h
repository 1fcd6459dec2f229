// pointer.json: every mouse event of a screen recording in source pixels, the cursor's shape
// changes and images, and a window recording's frames. Read strictly.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace spulwerk {

enum class PointerKind { move, down, up, drag, scroll };
enum class PointerButton { left, right, other };

std::string_view toString(PointerKind kind);
std::string_view toString(PointerButton button);
std::optional<PointerKind> pointerKindFromString(std::string_view text);
std::optional<PointerButton> pointerButtonFromString(std::string_view text);

struct PointerSample {
    double t = 0;          // seconds from time zero; may be negative
    double px = 0, py = 0; // source pixels, top-left origin, not clamped
    double nx = 0, ny = 0; // px / pixelWidth, py / pixelHeight
    PointerKind kind = PointerKind::move;
    std::optional<PointerButton> button; // press, release, drag
    std::optional<double> dx, dy;        // scroll only
    bool operator==(const PointerSample&) const = default;
};

struct CursorChange {
    double t = 0;
    std::string id; // a CursorImage id, or "hidden"
    bool operator==(const CursorChange&) const = default;
};

struct CursorImage {
    std::string id;                    // "c0", "c1", ... or "hidden"
    std::string file;                  // "cursors/<id>.png", empty for "hidden"
    double width = 0, height = 0;      // points
    double hotspotX = 0, hotspotY = 0; // points from the image's top-left corner
    double scale = 1;                  // PNG pixels per point
    bool visible = true;
    bool operator==(const CursorImage&) const = default;
};

struct WindowFrameSample {
    double t = 0;
    double x = 0, y = 0, w = 0, h = 0; // global desktop points, top-left origin
    bool operator==(const WindowFrameSample&) const = default;
};

// The clicks of `clicks` (ascending t) that began at most `lifetime` before `at` (and not after
// it), oldest first, and of those only the newest `limit`: the pictures that mark clicks are drawn
// for these alone, so that a file with thousands of clicks at once costs no more per frame than
// a few. Clicks drawn over one another that many times cannot be told apart.
std::span<const PointerSample> clicksAlive(std::span<const PointerSample> clicks, double at,
                                           double lifetime, size_t limit);
// The most of them anyone sees at once: a hand clicks a few times in the second a mark lasts.
inline constexpr size_t maxClickMarks = 24;

struct PointerTrack {
    int64_t version = 1;
    std::vector<PointerSample> events;       // ascending t, ties in recorded order
    std::vector<CursorChange> cursorChanges; // ascending t
    std::vector<CursorImage> cursorImages;   // ascending id (string order)
    std::optional<std::vector<WindowFrameSample>> windowFrames; // window recordings only

    bool operator==(const PointerTrack&) const = default;

    static constexpr const char* fileName = "pointer.json";

    // Pretty-printed, keys sorted, absent optionals left out. Throws std::invalid_argument
    // naming the field when a number is not finite.
    std::string encode() const;
    // Strict: a missing key, a wrong type or an unknown kind/button throws std::runtime_error
    // with a German message naming the file and the key ("events[3].kind").
    static PointerTrack decode(std::string_view json);

    // Throws std::runtime_error: "pointer.json fehlt im Aufnahmeordner", unreadable, or
    // decode's error.
    static PointerTrack load(const std::filesystem::path& folder);
    // Writes pointer.json whole; throws std::system_error when it cannot, or encode's error.
    void save(const std::filesystem::path& folder) const;
};

} // namespace spulwerk
