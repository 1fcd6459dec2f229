// The demo's screen picture: a desktop with two windows, text, a moving element, a clock and
// a visible frame counter (also as the binary band of FrameCounterBand.h).
#pragma once

#include "base/BgraImage.h"
#include "base/Rect.h"
#include "demo/FrameCounterBand.h"

#include <memory>
#include <vector>

namespace spulwerk::demo {

// Places on the desktop, in source pixels (origin top-left), that the demo pointer visits.
struct DesktopLayout {
    Rect editorWindow;
    Rect editorText; // where the pointer shows the text cursor
    Rect saveButton; // a button in the editor's tool bar
    Rect chartWindow;
    Rect refreshButton;
    Rect previewArea; // the moving element bounces here
    Rect progressBar;
    Rect taskbar;
};

// Draws the static desktop once and then only what changes from frame to frame (the moving
// element, the progress bar, the typed line and caret, the clock and the counters) into one
// canvas that stays alive for the whole movie.
// Threads: one painter is used from one thread at a time.
class DemoDesktop {
public:
    DemoDesktop(int width, int height, double durationSeconds);
    ~DemoDesktop();
    DemoDesktop(const DemoDesktop&) = delete;
    DemoDesktop& operator=(const DemoDesktop&) = delete;

    // The picture of frame `frameNumber`, shown at `seconds`. The view stays valid (and is
    // overwritten) until the next call.
    BgraConstView paint(int frameNumber, double seconds);

    const DesktopLayout& layout() const { return layout_; }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    DesktopLayout layout_;
};

// The demo's webcam picture: a softly lit figure that sways in front of a wall, with the
// webcam's own frame number as a band (same layout rules as the screen's).
class DemoWebcam {
public:
    DemoWebcam(int width, int height);
    ~DemoWebcam();
    DemoWebcam(const DemoWebcam&) = delete;
    DemoWebcam& operator=(const DemoWebcam&) = delete;

    BgraConstView paint(int frameNumber, double seconds);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace spulwerk::demo
