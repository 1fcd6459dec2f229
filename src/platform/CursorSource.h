// The cursor the desktop shows now: its picture and hot spot, and the pointer's position.
#pragma once

#include "base/BgraImage.h"
#include "base/Rect.h"
#include "base/Result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace spulwerk {

struct CursorPicture {
    BgraImage image;  // premultiplied BGRA in the screen's pixels; owned by the caller
    int hotspotX = 0; // from the image's top-left corner
    int hotspotY = 0;
    // Changes whenever the desktop shows another cursor picture (equal serials mean an equal
    // picture; different serials may still carry the same one).
    uint32_t serial = 0;
    std::string name; // the cursor theme's name ("left_ptr"), empty when it has none
};

// Contract: both calls may come from any thread (serialised inside), block briefly on the
// display server and keep nothing of the caller's.
class CursorSource {
public:
    virtual ~CursorSource() = default;
    // Nothing when no cursor is visible (hidden, or a fully transparent picture).
    virtual Result<std::optional<CursorPicture>> currentCursor() = 0;
    // Global desktop points; nothing when the server cannot tell.
    virtual std::optional<Point> pointerPosition() = 0;
};

} // namespace spulwerk
