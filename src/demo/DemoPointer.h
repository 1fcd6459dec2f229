// The demo's pointer: a scripted path over the demo desktop (moves at 60 Hz, clicks, a drag,
// a scroll) with the cursor shapes it passes through, and those shapes as PNG images.
#pragma once

#include "base/Result.h"
#include "demo/DemoDesktop.h"
#include "recording/PointerTrack.h"

#include <filesystem>
#include <vector>

namespace spulwerk::demo {

// The cursor shapes of the demo, in id order: "c0" arrow (hot spot at its tip), "c1" pointing
// hand (hot spot at the finger tip), "c2" text cursor (hot spot in its middle). Stored at
// scale 2 (PNG pixels per point).
std::vector<CursorImage> demoCursorImages();

// The script, spread over `durationSeconds` so that a short movie holds all of it: the
// pointer starts in the editor's text, clicks "Speichern", drags over the text, clicks
// "Aktualisieren", scrolls in the editor and clicks into the preview; left button only. Moves
// and drags are sampled every 1/60 s while the pointer moves. Cursor changes follow what lies
// under the pointer (hand over the buttons, text cursor over the editor's text, arrow else),
// the first at time 0. cursorImages lists the shapes used.
PointerTrack makeDemoPointerTrack(const DesktopLayout& layout, int pixelWidth, int pixelHeight,
                                  double durationSeconds);

// Draws each visible shape of `images` with cairo and writes it to its `file` in the folder
// (the cursors/ folder is created). An error carries the system's or cairo's message.
Result<void> writeDemoCursorImages(const std::filesystem::path& folder,
                                   const std::vector<CursorImage>& images);

} // namespace spulwerk::demo
