// The check video's overlay: the raw recorded pointer (cursor image at its hot spot or a white
// dot), a growing ring at every click, the click lamp and the frame's time, drawn with cairo
// and pango straight into an output frame.
#pragma once

#include "base/BgraImage.h"
#include "base/Rect.h"
#include "graphics/CursorAsset.h"
#include "recording/PointerTrack.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk {

// The cursor images worth drawing, by id: records that are visible, name a file that stays
// inside the folder (resolveInsideFolder) and that readCursorAsset accepts. Anything else
// is skipped, so its id draws the white dot; a later record replaces an earlier one with the
// same id.
CursorAssetTable loadCursorImages(const PointerTrack& track, const std::filesystem::path& folder);

// Where the pointer is at time t: the first event's position before it, the last one's after
// it, linear between the two neighbouring events otherwise. `events` must not be empty.
Point pointerPosition(const std::vector<PointerSample>& events, double t);

// The cursor shape current at time t: none without changes, the first change's before it.
std::optional<std::string> currentCursorId(const std::vector<CursorChange>& changes, double t);

// Ring and lamp timing, in seconds after a click's `t`.
constexpr double clickRingSeconds = 0.35;
constexpr double clickLampSeconds = 0.12;

// Draws the overlay of one frame. Built once per run on any thread, then used from one thread
// at a time (the video feeding queue): it keeps one pango context and layout for the text.
class CheckOverlay {
public:
    // pointPixelScale: pixels per point, the factor of every size of the overlay.
    // cursorInPicture: the desktop drew the cursor into the picture, so the overlay draws
    // rings, lamp and time but no cursor of its own.
    CheckOverlay(PointerTrack track, CursorAssetTable assets, double pointPixelScale,
                 bool cursorInPicture = false);
    ~CheckOverlay();
    CheckOverlay(const CheckOverlay&) = delete;
    CheckOverlay& operator=(const CheckOverlay&) = delete;

    // Without any pointer event nothing is drawn at all, not even the time.
    bool drawsAnything() const { return !track_.events.empty(); }

    // Draws into an opaque BGRA frame whose row 0 is the top; t is the frame's time in
    // seconds. Returns false when no drawing context could be made over the frame (it then
    // keeps its picture unchanged).
    bool draw(BgraView frame, double t);

    struct Text;

private:
    PointerTrack track_;
    CursorAssetTable assets_;
    std::vector<PointerSample> clicks_; // the events of kind down, in file order
    double scale_;
    bool cursorInPicture_;
    std::unique_ptr<Text> text_;
};

} // namespace spulwerk
