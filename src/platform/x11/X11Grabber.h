// Synchronous picture taking for one capture request: DAMAGE tells whether the source
// changed, MIT-SHM reads the pixels into the slots of one shared segment, Composite supplies
// window pictures. The capture thread drives it; the benchmark calls it directly.
#pragma once

#include "platform/ScreenCapture.h"
#include "platform/x11/X11Connection.h"

#include <xcb/xcb.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace spulwerk::x11 {

class X11Grabber {
public:
    // Checks the request and the server's extensions and allocates everything a frame needs,
    // so no frame allocates. Failures carry German messages.
    static Result<std::unique_ptr<X11Grabber>> open(const ScreenCaptureRequest& request,
                                                    const std::string& displayName);
    ~X11Grabber();
    X11Grabber(const X11Grabber&) = delete;
    X11Grabber& operator=(const X11Grabber&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // True when the source's picture may have changed since the last call (the first call
    // always says so). Fails once the server or the window is gone.
    Result<bool> takeChanges();

    // A picture in the shared segment. `view` stays valid until the next grab() or the
    // grabber's end; while a copy of `owner` lives (when set) it stays valid and unchanged
    // beyond that, even past the grabber's end: later pictures go to other slots.
    struct Picture {
        BgraConstView view;
        std::shared_ptr<const void> owner;
    };

    // Pictures that may be held at once: the recorder's writer holds up to eleven (its queue
    // of ten and the one it converts), and one more is being taken. A further slot takes
    // pictures when all are held (those come without an owner). Each slot is a whole picture
    // kept in memory for the grabber's life: 14.7 MB at 2560 × 1440, 13 slots 191 MB.
    static constexpr int kHeldSlots = 12;

    // The picture now, as the server wrote it: the fourth byte of a pixel is undefined (a
    // depth-24 drawable has no alpha), and nothing spends a pass on it.
    Result<Picture> grab();

private:
    X11Grabber() = default;
    Result<void> setUp(const ScreenCaptureRequest& request, const std::string& displayName);
    Result<Picture> grabDisplay();
    Result<Picture> grabWindow();
    // Reads the drawable's area into `slot`, rows of `width` pixels.
    bool grabDrawable(xcb_drawable_t drawable, int x, int y, int width, int height, int slot);
    // The first slot nobody holds, or the spare one.
    int freeSlot() const;
    uint8_t* slotData(int slot) const;
    Picture picture(int slot);
    // Paints the area from the windows below and around the excluded ones; false when no
    // excluded window covers the area (a plain grab is enough then), at once while the
    // windows are unchanged since they were last found so.
    Result<bool> composeWithoutExcluded();
    // Which of the root's viewable children belong to an excluded process; answers are
    // kept while a window stays viewable, so each new window costs two round trips once.
    std::vector<bool> ownedByExcludedProcess(const std::vector<xcb_window_t>& topLevels);
    void handleEvent(xcb_generic_event_t* event);

    std::unique_ptr<X11Connection> connection_;
    ScreenCaptureRequest::Kind kind_ = ScreenCaptureRequest::Kind::display;
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0; // display: the area in root coordinates
    bool wholeRoot_ = false;                     // display: the area is the whole root window
    uint8_t rootDepth_ = 24;

    // The shared segment: slotCount_ pictures of width_ × height_ × 4 bytes, slotBytes_ apart;
    // the last one is the spare. Held pictures keep it mapped.
    struct Segment;
    std::shared_ptr<Segment> segment_;
    int slotCount_ = 0;
    size_t slotBytes_ = 0;
    int current_ = 0; // the slot of the latest picture
    uint32_t shmSegment_ = 0;

    uint32_t damage_ = 0;
    uint32_t damageRegion_ = 0; // receives what changed, to test it against the area
    uint8_t damageEventBase_ = 0;
    bool dirty_ = true;

    bool excluding_ = false; // display: some window or process is left out
    std::vector<xcb_window_t> excluded_;
    std::vector<uint32_t> excludedProcesses_;
    std::unordered_map<xcb_window_t, bool> excludedTopLevels_; // viewable ones, by answer
    bool mappedMeanwhile_ = false; // a window of the root was mapped since it was last cleared
    // The windows were last found with no excluded one over the area, and none of the root's
    // children changed since (the root's substructure notifications say so).
    bool windowsClear_ = false;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
    xcb_pixmap_t composePixmap_ = XCB_NONE;
    xcb_gcontext_t clipGc_ = XCB_NONE;      // copies the root's own pixels only
    xcb_gcontext_t inferiorsGc_ = XCB_NONE; // copies the screen as shown

    xcb_window_t window_ = XCB_NONE; // window source: its top-level frame
    uint16_t windowWidth_ = 0, windowHeight_ = 0;
    bool windowGone_ = false;
};

} // namespace spulwerk::x11
