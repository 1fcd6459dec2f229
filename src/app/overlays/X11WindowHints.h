// What Qt leaves out for the overlays on X11: keeping a window on every desktop, and whether a
// compositing manager runs (without one, translucent windows show black where they are clear).
// Every call does nothing, or answers false, on another platform than xcb.
#pragma once

class QScreen;
class QWidget;

namespace spulwerk::X11WindowHints {

// On every desktop (_NET_WM_DESKTOP 0xFFFFFFFF, _NET_WM_STATE_STICKY) and out of task bars
// and pagers. Call before the first show(): Qt keeps states it does not know when it writes
// its own. afterShow() repeats the desktop as a request to the window manager, which is how
// a mapped window changes it.
void stickBeforeShow(QWidget* window);
void stickAfterShow(QWidget* window);

// A compositing manager owns _NET_WM_CM_S<screen>.
bool compositingActive();

} // namespace spulwerk::X11WindowHints
