// Pictures of the X screen and of single windows through MIT-SHM, DAMAGE and Composite.
#include "platform/x11/X11Grabber.h"

#include "base/SystemErrorText.h"
#include "platform/x11/X11WindowList.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

namespace spulwerk::x11 {

namespace {

bool extensionPresent(xcb_connection_t* c, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data && data->present;
}

bool intersects(int ax, int ay, int aw, int ah, int bx, int by, int bw, int bh) {
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

const char* const kWindowGoneMessage = "Das aufgenommene Fenster wurde geschlossen.";

} // namespace

struct X11Grabber::Segment {
    uint8_t* data = nullptr;
    // How many owners hold each slot but the spare: written by any thread, read by the
    // grabber's.
    std::array<std::atomic<int>, kHeldSlots> holders{};
    ~Segment() {
        if (data)
            shmdt(data);
    }
};

Result<std::unique_ptr<X11Grabber>> X11Grabber::open(const ScreenCaptureRequest& request,
                                                     const std::string& displayName) {
    std::unique_ptr<X11Grabber> grabber(new X11Grabber());
    auto ready = grabber->setUp(request, displayName);
    if (!ready)
        return ready.error();
    return grabber;
}

Result<void> X11Grabber::setUp(const ScreenCaptureRequest& request,
                               const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection)
        return connection.error();
    connection_ = std::move(connection).value();
    xcb_connection_t* c = connection_->get();
    const xcb_screen_t* screen = connection_->screen();
    kind_ = request.kind;
    rootDepth_ = screen->root_depth;
    // A window keeps its own picture under Xwayland too; the desktop around it does not exist
    // for an X client.
    if (kind_ == ScreenCaptureRequest::Kind::display && connection_->isXwayland())
        return Error{kXwaylandDisplayMessage};

    if (!extensionPresent(c, &xcb_shm_id) || !extensionPresent(c, &xcb_damage_id) ||
        !extensionPresent(c, &xcb_xfixes_id) || !extensionPresent(c, &xcb_composite_id))
        return Error{"Dem X-Server fehlt eine Erweiterung für die Bildschirmaufnahme "
                     "(MIT-SHM, DAMAGE, XFIXES, Composite)."};
    // Pixels are handed on as they arrive: only 32 bits per pixel in BGRX order will do.
    bool formatOk = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); it.rem > 0;
         xcb_format_next(&it))
        if (it.data->depth == rootDepth_)
            formatOk = it.data->bits_per_pixel == 32;
    if (!formatOk || (rootDepth_ != 24 && rootDepth_ != 32))
        return Error{"Das Farbformat des X-Servers wird nicht unterstützt (nur 24 oder 32 Bit)."};

    auto damageVersion =
        waitReply(xcb_damage_query_version_reply, c, xcb_damage_query_version(c, 1, 1));
    auto fixesVersion =
        waitReply(xcb_xfixes_query_version_reply, c, xcb_xfixes_query_version(c, 4, 0));
    auto compositeVersion =
        waitReply(xcb_composite_query_version_reply, c, xcb_composite_query_version(c, 0, 4));
    if (!damageVersion || !fixesVersion || !compositeVersion ||
        (compositeVersion->major_version == 0 && compositeVersion->minor_version < 2))
        return Error{"Dem X-Server fehlt eine Erweiterung für die Bildschirmaufnahme "
                     "(MIT-SHM, DAMAGE, XFIXES, Composite)."};
    damageEventBase_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event;

    xcb_drawable_t damaged;
    if (kind_ == ScreenCaptureRequest::Kind::display) {
        x_ = int(std::lround(request.area.x));
        y_ = int(std::lround(request.area.y));
        width_ = int(std::lround(request.area.width));
        height_ = int(std::lround(request.area.height));
        if (width_ <= 0 || height_ <= 0 || x_ < 0 || y_ < 0 ||
            x_ + width_ > screen->width_in_pixels || y_ + height_ > screen->height_in_pixels)
            return Error{"Der Aufnahmebereich liegt nicht auf dem Bildschirm."};
        damaged = connection_->root();
        wholeRoot_ = x_ == 0 && y_ == 0 && width_ == screen->width_in_pixels &&
                     height_ == screen->height_in_pixels;
        excluded_.assign(request.excludedWindows.begin(), request.excludedWindows.end());
        excludedProcesses_ = request.excludedProcesses;
        excluding_ = !excluded_.empty() || !excludedProcesses_.empty();
        if (excluding_) {
            // Every top-level window gets an off-screen picture the server keeps current, so
            // the ones beneath an excluded window can be read. From the start, not from the
            // first excluded window on: a picture made on redirection is copied from the
            // screen, with whatever covered the window then.
            xcb_composite_redirect_subwindows(c, connection_->root(),
                                              XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            // Map notifications tell when a window may have appeared between looking at the
            // windows and taking the picture.
            uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, connection_->root(), XCB_CW_EVENT_MASK, &mask);
            pidAtom_ = connection_->atom("_NET_WM_PID");
            composePixmap_ = xcb_generate_id(c);
            xcb_create_pixmap(c, rootDepth_, composePixmap_, connection_->root(), uint16_t(width_),
                              uint16_t(height_));
            uint32_t clip[] = {0, XCB_SUBWINDOW_MODE_CLIP_BY_CHILDREN, 0};
            clipGc_ = xcb_generate_id(c);
            xcb_create_gc(c, clipGc_, composePixmap_,
                          XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES,
                          clip);
            uint32_t inferiors[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
            inferiorsGc_ = xcb_generate_id(c);
            xcb_create_gc(c, inferiorsGc_, composePixmap_,
                          XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, inferiors);
        }
    } else {
        width_ = request.width;
        height_ = request.height;
        if (width_ <= 0 || height_ <= 0 || width_ > 16384 || height_ > 16384)
            return Error{"Ungültige Bildgröße für die Fensteraufnahme."};
        auto topLevel = topLevelAncestor(c, connection_->root(), request.windowID);
        if (!topLevel)
            return Error{"Das Fenster ist nicht mehr vorhanden."};
        window_ = *topLevel;
        auto geometry = waitReply(xcb_get_geometry_reply, c, xcb_get_geometry(c, window_));
        if (!geometry)
            return Error{"Das Fenster ist nicht mehr vorhanden."};
        windowWidth_ = geometry->width;
        windowHeight_ = geometry->height;
        xcb_composite_redirect_window(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, window_, XCB_CW_EVENT_MASK, &mask);
        damaged = window_;
    }

    // The lowest free slot is taken first: a consumer that keeps up uses two or three, one
    // that falls behind all of them. The server takes offsets of 32 bits.
    slotBytes_ = (size_t(width_) * size_t(height_) * 4 + 4095) / 4096 * 4096;
    slotCount_ = int(std::min<size_t>(kHeldSlots + 1, size_t(UINT32_MAX) / slotBytes_ + 1));
    int shmId = shmget(IPC_PRIVATE, slotBytes_ * size_t(slotCount_), IPC_CREAT | 0600);
    if (shmId < 0)
        return Error{"Kein gemeinsamer Speicher für die Bildschirmaufnahme: " +
                     systemErrorText(errno)};
    void* address = shmat(shmId, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(shmId, IPC_RMID, nullptr);
        return Error{"Kein gemeinsamer Speicher für die Bildschirmaufnahme: " +
                     systemErrorText(errno)};
    }
    segment_ = std::make_shared<Segment>();
    segment_->data = static_cast<uint8_t*>(address);
    // Every page of every slot is allocated and mapped now rather than on first use: the
    // first picture into a fresh slot made the server fault in 3600 pages at 1440p and took
    // 25-35 ms instead of 3, a missed interval each time the encoder fell behind far enough
    // to reach a slot for the first time. Older kernels lack the call; the zeroing below does
    // the same for our side.
    if (madvise(address, slotBytes_ * size_t(slotCount_), MADV_POPULATE_WRITE) != 0)
        std::memset(address, 0, slotBytes_ * size_t(slotCount_));
    shmSegment_ = xcb_generate_id(c);
    bool attached = succeeded(c, xcb_shm_attach_checked(c, shmSegment_, uint32_t(shmId), 0));
    // Marked for removal now that both sides hold it: it goes away with the last detach,
    // even when this process dies.
    shmctl(shmId, IPC_RMID, nullptr);
    if (!attached) {
        shmSegment_ = 0;
        return Error{"Der X-Server kann den gemeinsamen Speicher nicht nutzen (MIT-SHM)."};
    }
    // The server maps the pages on its side when it first writes them: one throw-away
    // picture of the screen into each slot, all requested before the first answer is read.
    {
        const uint16_t warmWidth = uint16_t(std::min<int>(width_, screen->width_in_pixels));
        const uint16_t warmHeight = uint16_t(std::min<int>(height_, screen->height_in_pixels));
        std::vector<xcb_shm_get_image_cookie_t> warming;
        for (int slot = 0; slot < slotCount_; ++slot)
            warming.push_back(xcb_shm_get_image(c, connection_->root(), 0, 0, warmWidth, warmHeight,
                                                ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shmSegment_,
                                                uint32_t(size_t(slot) * slotBytes_)));
        for (xcb_shm_get_image_cookie_t cookie : warming)
            waitReply(xcb_shm_get_image_reply, c, cookie);
    }
    // A window not shown yet gives this first picture.
    current_ = slotCount_ - 1;
    std::memset(slotData(current_), 0, slotBytes_);

    damage_ = xcb_generate_id(c);
    damageRegion_ = xcb_generate_id(c);
    xcb_xfixes_create_region(c, damageRegion_, 0, nullptr);
    if (!succeeded(
            c, xcb_damage_create_checked(c, damage_, damaged, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY))) {
        damage_ = 0;
        return Error{kind_ == ScreenCaptureRequest::Kind::window
                         ? "Das Fenster ist nicht mehr vorhanden."
                         : "Die Bildschirmänderungen lassen sich nicht verfolgen (DAMAGE)."};
    }
    return {};
}

X11Grabber::~X11Grabber() {
    if (connection_ && !connection_->hasError()) {
        xcb_connection_t* c = connection_->get();
        if (damage_)
            xcb_damage_destroy(c, damage_);
        if (damageRegion_)
            xcb_xfixes_destroy_region(c, damageRegion_);
        if (shmSegment_)
            xcb_shm_detach(c, shmSegment_);
        if (composePixmap_ != XCB_NONE)
            xcb_free_pixmap(c, composePixmap_);
        if (clipGc_ != XCB_NONE)
            xcb_free_gc(c, clipGc_);
        if (inferiorsGc_ != XCB_NONE)
            xcb_free_gc(c, inferiorsGc_);
        // Waits until the server has let go of the segment before it is unmapped (by the
        // last holder of a picture).
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
}

Result<bool> X11Grabber::takeChanges() {
    xcb_connection_t* c = connection_->get();
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        XcbReply<xcb_generic_event_t> owned(event);
        handleEvent(event);
    }
    if (connection_->hasError())
        return Error{kServerLostMessage};
    if (windowGone_)
        return Error{kWindowGoneMessage};
    if (!dirty_)
        return false;
    dirty_ = false;
    // Where any change is one of the area's, the changed region is not needed, and asking for
    // it cost a round trip before every picture: 2-4 ms on a busy server, by which the
    // pictures' time stamps wandered.
    if (kind_ == ScreenCaptureRequest::Kind::window || wholeRoot_) {
        xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
        return true;
    }
    xcb_damage_subtract(c, damage_, XCB_NONE, damageRegion_);
    auto region =
        waitReply(xcb_xfixes_fetch_region_reply, c, xcb_xfixes_fetch_region(c, damageRegion_));
    if (!region)
        return connection_->hasError() ? Result<bool>(Error{kServerLostMessage})
                                       : Result<bool>(true);
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(region.get());
    int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
    for (int i = 0; i < count; ++i)
        if (intersects(rects[i].x, rects[i].y, rects[i].width, rects[i].height, x_, y_, width_,
                       height_))
            return true;
    return false;
}

void X11Grabber::handleEvent(xcb_generic_event_t* event) {
    uint8_t type = event->response_type & 0x7F;
    // The root's children were mapped, unmapped, moved, restacked, reparented or destroyed:
    // what the windows were found to cover no longer holds.
    if (type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY || type == XCB_CONFIGURE_NOTIFY ||
        type == XCB_DESTROY_NOTIFY || type == XCB_REPARENT_NOTIFY || type == XCB_CIRCULATE_NOTIFY ||
        type == XCB_GRAVITY_NOTIFY)
        windowsClear_ = false;
    if (type == damageEventBase_ + XCB_DAMAGE_NOTIFY)
        dirty_ = true;
    else if (type == XCB_DESTROY_NOTIFY &&
             reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == window_)
        windowGone_ = true;
    else if (type == XCB_CONFIGURE_NOTIFY) {
        // A move leaves the window's picture as it was; a resize gives it a new one.
        auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        if (configure->window == window_ &&
            (configure->width != windowWidth_ || configure->height != windowHeight_)) {
            windowWidth_ = configure->width;
            windowHeight_ = configure->height;
            dirty_ = true;
        }
    } else if (type == XCB_MAP_NOTIFY) {
        dirty_ = true;
        mappedMeanwhile_ = true;
    }
}

bool X11Grabber::grabDrawable(xcb_drawable_t drawable, int x, int y, int width, int height,
                              int slot) {
    xcb_connection_t* c = connection_->get();
    auto reply = waitReply(xcb_shm_get_image_reply, c,
                           xcb_shm_get_image(c, drawable, int16_t(x), int16_t(y), uint16_t(width),
                                             uint16_t(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                             shmSegment_, uint32_t(size_t(slot) * slotBytes_)));
    return reply != nullptr;
}

int X11Grabber::freeSlot() const {
    for (int slot = 0; slot < slotCount_ - 1; ++slot)
        // Acquire: the holder's reads of the slot are done before the server writes it again.
        if (segment_->holders[size_t(slot)].load(std::memory_order_acquire) == 0)
            return slot;
    return slotCount_ - 1;
}

uint8_t* X11Grabber::slotData(int slot) const {
    return segment_->data + size_t(slot) * slotBytes_;
}

X11Grabber::Picture X11Grabber::picture(int slot) {
    Picture result{BgraConstView(slotData(slot), width_, height_, width_ * 4), nullptr};
    if (slot == slotCount_ - 1)
        return result;
    segment_->holders[size_t(slot)].fetch_add(1, std::memory_order_relaxed);
    std::shared_ptr<Segment> segment = segment_;
    result.owner = std::shared_ptr<const void>(
        slotData(slot), [segment = std::move(segment), slot](const void*) {
            segment->holders[size_t(slot)].fetch_sub(1, std::memory_order_release);
        });
    return result;
}

Result<X11Grabber::Picture> X11Grabber::grab() {
    return kind_ == ScreenCaptureRequest::Kind::display ? grabDisplay() : grabWindow();
}

Result<X11Grabber::Picture> X11Grabber::grabDisplay() {
    const int slot = freeSlot();
    bool ok = false;
    // A window mapped after the windows were looked at may be one of ours in the picture:
    // then the picture is taken again (the notification comes before the picture's reply).
    for (int attempt = 0; attempt < 3; ++attempt) {
        mappedMeanwhile_ = false;
        bool composed = false;
        // Taken as it stands without looking at the windows: then any change to them before
        // the picture's reply takes it again.
        const bool trustedClear = windowsClear_;
        if (excluding_) {
            auto done = composeWithoutExcluded();
            if (!done)
                return done.error();
            composed = done.value();
        }
        ok = composed ? grabDrawable(composePixmap_, 0, 0, width_, height_, slot)
                      : grabDrawable(connection_->root(), x_, y_, width_, height_, slot);
        if (!ok || !excluding_)
            break;
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_->get())) {
            XcbReply<xcb_generic_event_t> owned(event);
            handleEvent(event);
        }
        if (!mappedMeanwhile_ && !(trustedClear && !windowsClear_))
            break;
    }
    if (!ok)
        return Error{connection_->hasError()
                         ? kServerLostMessage
                         : "Der Bildschirm lässt sich nicht mehr aufnehmen (Größe geändert?)."};
    current_ = slot;
    return picture(slot);
}

Result<bool> X11Grabber::composeWithoutExcluded() {
    // Unchanged windows cover what they covered: with none of ours over the area, the picture
    // is a plain grab without a round trip for the window tree (two or three before every
    // picture, and requests for every window).
    if (windowsClear_)
        return false;
    xcb_connection_t* c = connection_->get();
    xcb_window_t root = connection_->root();
    std::vector<xcb_window_t> excludedTop;
    for (xcb_window_t window : excluded_)
        if (auto top = topLevelAncestor(c, root, window))
            excludedTop.push_back(*top);

    auto tree = waitReply(xcb_query_tree_reply, c, xcb_query_tree(c, root));
    if (!tree)
        return Error{kServerLostMessage};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    int count = xcb_query_tree_children_length(tree.get());
    struct Child {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributesCookie;
        xcb_get_geometry_cookie_t geometryCookie;
        bool visible = false;
        bool excluded = false;
        int x = 0, y = 0, width = 0, height = 0;
        uint8_t depth = 0;
    };
    std::vector<Child> stack; // bottom first, as the server lists them
    stack.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        stack.push_back(Child{children[i], xcb_get_window_attributes(c, children[i]),
                              xcb_get_geometry(c, children[i])});
    std::vector<Child*> shown;
    for (Child& child : stack) {
        auto attributes = waitReply(xcb_get_window_attributes_reply, c, child.attributesCookie);
        auto geometry = waitReply(xcb_get_geometry_reply, c, child.geometryCookie);
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        child.x = geometry->x;
        child.y = geometry->y;
        child.width = geometry->width + 2 * geometry->border_width;
        child.height = geometry->height + 2 * geometry->border_width;
        child.depth = geometry->depth;
        child.visible =
            intersects(child.x, child.y, child.width, child.height, x_, y_, width_, height_);
        child.excluded =
            std::find(excludedTop.begin(), excludedTop.end(), child.window) != excludedTop.end();
        shown.push_back(&child);
    }
    std::vector<xcb_window_t> shownWindows;
    for (const Child* child : shown)
        shownWindows.push_back(child->window);
    std::vector<bool> owned = ownedByExcludedProcess(shownWindows);
    bool coversArea = false;
    for (size_t i = 0; i < shown.size(); ++i) {
        shown[i]->excluded = shown[i]->excluded || owned[i];
        coversArea = coversArea || (shown[i]->visible && shown[i]->excluded);
    }
    if (!coversArea) {
        windowsClear_ = true;
        return false;
    }

    // Only where the excluded windows are is there anything to paint again: everywhere else
    // the area is copied as the screen shows it, and the painting below is clipped to them.
    std::vector<xcb_rectangle_t> holes;
    for (const Child& child : stack) {
        if (!child.visible || !child.excluded)
            continue;
        int left = std::max(child.x, x_) - x_, top = std::max(child.y, y_) - y_;
        int right = std::min(child.x + child.width, x_ + width_) - x_;
        int bottom = std::min(child.y + child.height, y_ + height_) - y_;
        holes.push_back(xcb_rectangle_t{int16_t(left), int16_t(top), uint16_t(right - left),
                                        uint16_t(bottom - top)});
    }
    auto overHoles = [&](const Child& child) {
        return std::any_of(holes.begin(), holes.end(), [&](const xcb_rectangle_t& hole) {
            return intersects(child.x - x_, child.y - y_, child.width, child.height, hole.x, hole.y,
                              hole.width, hole.height);
        });
    };
    xcb_copy_area(c, root, composePixmap_, inferiorsGc_, int16_t(x_), int16_t(y_), 0, 0,
                  uint16_t(width_), uint16_t(height_));
    for (xcb_gcontext_t gc : {clipGc_, inferiorsGc_})
        xcb_set_clip_rectangles(c, XCB_CLIP_ORDERING_UNSORTED, gc, 0, 0, uint32_t(holes.size()),
                                holes.data());

    xcb_rectangle_t all{0, 0, uint16_t(width_), uint16_t(height_)};
    xcb_poly_fill_rectangle(c, composePixmap_, clipGc_, 1, &all);
    // The desktop background where no window is.
    xcb_copy_area(c, root, composePixmap_, clipGc_, int16_t(x_), int16_t(y_), 0, 0,
                  uint16_t(width_), uint16_t(height_));
    for (const Child& child : stack) {
        if (!child.visible || child.excluded || !overHoles(child))
            continue;
        int16_t dx = int16_t(child.x - x_), dy = int16_t(child.y - y_);
        if (child.depth == rootDepth_) {
            xcb_pixmap_t picture = xcb_generate_id(c);
            xcb_composite_name_window_pixmap(c, child.window, picture);
            xcb_copy_area(c, picture, composePixmap_, clipGc_, 0, 0, dx, dy, uint16_t(child.width),
                          uint16_t(child.height));
            xcb_free_pixmap(c, picture);
        } else {
            // A window of another depth cannot be copied as it is; take it as the screen
            // shows it, which is right unless an excluded window overlaps it.
            xcb_copy_area(c, root, composePixmap_, inferiorsGc_, int16_t(child.x), int16_t(child.y),
                          dx, dy, uint16_t(child.width), uint16_t(child.height));
        }
    }
    uint32_t noClip = XCB_NONE;
    for (xcb_gcontext_t gc : {clipGc_, inferiorsGc_})
        xcb_change_gc(c, gc, XCB_GC_CLIP_MASK, &noClip);
    return true;
}

std::vector<bool> X11Grabber::ownedByExcludedProcess(const std::vector<xcb_window_t>& topLevels) {
    std::vector<bool> owned(topLevels.size(), false);
    if (excludedProcesses_.empty())
        return owned;
    xcb_connection_t* c = connection_->get();
    auto excludedPid = [&](const XcbReply<xcb_get_property_reply_t>& reply) {
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
            return std::optional<bool>();
        uint32_t pid = *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
        return std::optional<bool>(std::find(excludedProcesses_.begin(), excludedProcesses_.end(),
                                             pid) != excludedProcesses_.end());
    };

    // The pid sits on the application's window: the top-level itself (override-redirect
    // windows, or no window manager), or a child of the window manager's frame.
    std::vector<size_t> unknown;
    std::vector<xcb_get_property_cookie_t> pidCookies;
    std::vector<xcb_query_tree_cookie_t> treeCookies;
    for (size_t i = 0; i < topLevels.size(); ++i) {
        auto known = excludedTopLevels_.find(topLevels[i]);
        if (known != excludedTopLevels_.end()) {
            owned[i] = known->second;
            continue;
        }
        unknown.push_back(i);
        pidCookies.push_back(
            xcb_get_property(c, 0, topLevels[i], pidAtom_, XCB_ATOM_CARDINAL, 0, 1));
        treeCookies.push_back(xcb_query_tree(c, topLevels[i]));
    }
    std::vector<size_t> framed;
    std::vector<std::vector<xcb_get_property_cookie_t>> childCookies;
    for (size_t k = 0; k < unknown.size(); ++k) {
        auto pid = waitReply(xcb_get_property_reply, c, pidCookies[k]);
        auto tree = waitReply(xcb_query_tree_reply, c, treeCookies[k]);
        if (auto answer = excludedPid(pid)) {
            owned[unknown[k]] = *answer;
            continue;
        }
        if (!tree)
            continue;
        framed.push_back(unknown[k]);
        childCookies.emplace_back();
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int j = 0; j < xcb_query_tree_children_length(tree.get()); ++j)
            childCookies.back().push_back(
                xcb_get_property(c, 0, children[j], pidAtom_, XCB_ATOM_CARDINAL, 0, 1));
    }
    for (size_t k = 0; k < framed.size(); ++k)
        for (xcb_get_property_cookie_t cookie : childCookies[k])
            if (auto answer = excludedPid(waitReply(xcb_get_property_reply, c, cookie)))
                owned[framed[k]] = owned[framed[k]] || *answer;

    // Only the windows shown now are remembered: an id that comes back later may belong to
    // another window by then.
    std::unordered_map<xcb_window_t, bool> remembered;
    for (size_t i = 0; i < topLevels.size(); ++i)
        remembered.emplace(topLevels[i], owned[i]);
    excludedTopLevels_ = std::move(remembered);
    return owned;
}

Result<X11Grabber::Picture> X11Grabber::grabWindow() {
    xcb_connection_t* c = connection_->get();
    auto attributes =
        waitReply(xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, window_));
    if (!attributes)
        return Error{connection_->hasError() ? kServerLostMessage : kWindowGoneMessage};
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return picture(current_); // minimised: the last picture stays

    xcb_pixmap_t pixmap = xcb_generate_id(c);
    if (!succeeded(c, xcb_composite_name_window_pixmap_checked(c, window_, pixmap)))
        return picture(current_); // unmapped in the meantime
    auto geometry = waitReply(xcb_get_geometry_reply, c, xcb_get_geometry(c, pixmap));
    int width = geometry ? std::min<int>(geometry->width, width_) : 0;
    int height = geometry ? std::min<int>(geometry->height, height_) : 0;
    const int slot = freeSlot();
    bool ok = width > 0 && height > 0 && grabDrawable(pixmap, 0, 0, width, height, slot);
    xcb_free_pixmap(c, pixmap);
    if (!ok)
        return picture(current_);
    uint8_t* data = slotData(slot);
    // The server wrote rows of `width` pixels; spread them to the frame's stride from the
    // bottom up (rows only move down, so nothing is overwritten before it is read) and clear
    // what the window does not cover.
    if (width < width_ || height < height_) {
        size_t stride = size_t(width_) * 4, packed = size_t(width) * 4;
        for (int row = height - 1; row >= 0; --row) {
            uint8_t* target = data + size_t(row) * stride;
            std::memmove(target, data + size_t(row) * packed, packed);
            std::memset(target + packed, 0, stride - packed);
        }
        std::memset(data + size_t(height) * stride, 0, size_t(height_ - height) * stride);
    }
    current_ = slot;
    return picture(slot);
}

} // namespace spulwerk::x11
