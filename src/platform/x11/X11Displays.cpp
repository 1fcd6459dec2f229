// RandR monitors as displays, primary first.
#include "platform/x11/X11Displays.h"

#include <xcb/randr.h>

#include <algorithm>

namespace spulwerk::x11 {

Result<std::unique_ptr<X11Displays>> X11Displays::open(const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection)
        return connection.error();
    return std::unique_ptr<X11Displays>(new X11Displays(std::move(connection).value()));
}

Result<std::vector<DisplayInfo>> X11Displays::query() const {
    std::lock_guard lock(mutex_);
    xcb_connection_t* c = connection_->get();
    if (connection_->hasError())
        return Error{kServerLostMessage};

    std::vector<DisplayInfo> displays;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        auto version =
            waitReply(xcb_randr_query_version_reply, c, xcb_randr_query_version(c, 1, 5));
        if (version && (version->major_version > 1 || version->minor_version >= 5)) {
            auto monitors = waitReply(xcb_randr_get_monitors_reply, c,
                                      xcb_randr_get_monitors(c, connection_->root(), 1));
            if (monitors) {
                for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
                     xcb_randr_monitor_info_next(&it)) {
                    const xcb_randr_monitor_info_t* monitor = it.data;
                    DisplayInfo info;
                    info.id = monitor->name;
                    info.bounds = Rect{double(monitor->x), double(monitor->y),
                                       double(monitor->width), double(monitor->height)};
                    info.primary = monitor->primary != 0;
                    auto name =
                        waitReply(xcb_get_atom_name_reply, c, xcb_get_atom_name(c, monitor->name));
                    if (name)
                        info.name.assign(xcb_get_atom_name_name(name.get()),
                                         size_t(xcb_get_atom_name_name_length(name.get())));
                    displays.push_back(info);
                }
            }
        }
    }
    if (displays.empty()) {
        const xcb_screen_t* screen = connection_->screen();
        displays.push_back(DisplayInfo{
            1, "", Rect{0, 0, double(screen->width_in_pixels), double(screen->height_in_pixels)},
            1.0, true});
    }
    // Without a marked primary the monitor at the desktop's origin is the one the desktop
    // space is measured from.
    auto primary = std::find_if(displays.begin(), displays.end(),
                                [](const DisplayInfo& d) { return d.primary; });
    if (primary == displays.end())
        primary = std::find_if(displays.begin(), displays.end(), [](const DisplayInfo& d) {
            return d.bounds.x == 0 && d.bounds.y == 0;
        });
    if (primary != displays.end()) {
        primary->primary = true;
        std::rotate(displays.begin(), primary, primary + 1);
    }
    return displays;
}

Result<std::vector<DisplayInfo>> X11Displays::list() {
    return query();
}

std::optional<Rect> X11Displays::displayBounds(uint32_t displayID) const {
    auto displays = query();
    if (!displays)
        return std::nullopt;
    for (const DisplayInfo& display : displays.value())
        if (display.id == displayID)
            return display.bounds;
    return std::nullopt;
}

std::vector<Rect> X11Displays::screenFrames() const {
    std::vector<Rect> frames;
    auto displays = query();
    if (displays)
        for (const DisplayInfo& display : displays.value())
            frames.push_back(display.bounds);
    return frames;
}

} // namespace spulwerk::x11
