// Opening the X connection and the small services every backend needs.
#include "platform/x11/X11Connection.h"

#include "base/HostClock.h"

#include <cstdlib>
#include <poll.h>
#include <string_view>
#include <xcb/randr.h>

namespace spulwerk::x11 {

Result<std::unique_ptr<X11Connection>> X11Connection::open(const std::string& displayName) {
    int screenNumber = 0;
    xcb_connection_t* connection =
        xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        const char* env = std::getenv("DISPLAY");
        std::string shown = !displayName.empty() ? displayName : env ? env : "";
        return Error{"Keine Verbindung zum X-Server (DISPLAY=" + shown + ")."};
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i)
        xcb_screen_next(&it);
    if (it.rem == 0) {
        xcb_disconnect(connection);
        return Error{"Der X-Server meldet keinen Bildschirm."};
    }
    return std::unique_ptr<X11Connection>(new X11Connection(connection, it.data));
}

X11Connection::~X11Connection() {
    xcb_disconnect(connection_);
}

xcb_atom_t X11Connection::atom(const std::string& name) {
    auto found = atoms_.find(name);
    if (found != atoms_.end())
        return found->second;
    auto reply = waitReply(
        xcb_intern_atom_reply, connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.c_str()));
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    atoms_.emplace(name, atom);
    return atom;
}

bool X11Connection::isXwayland() const {
    // Newer Xwayland servers announce an extension of their own name; every Xwayland names its
    // outputs "XWAYLAND0", "XWAYLAND1", ...
    static constexpr char name[] = "XWAYLAND";
    XcbReply<xcb_query_extension_reply_t> extension(xcb_query_extension_reply(
        connection_, xcb_query_extension(connection_, sizeof(name) - 1, name), nullptr));
    if (extension && extension->present)
        return true;
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            connection_, xcb_randr_get_screen_resources_current(connection_, root()), nullptr));
    if (!resources)
        return false;
    const xcb_randr_output_t* outputs =
        xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
            connection_,
            xcb_randr_get_output_info(connection_, outputs[i], resources->config_timestamp),
            nullptr));
        if (!info)
            continue;
        const std::string_view output(
            reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
            size_t(xcb_randr_get_output_info_name_length(info.get())));
        if (output.starts_with(name))
            return true;
    }
    return false;
}

std::optional<X11Connection::ServerTimeSample> X11Connection::sampleServerTime() {
    if (timeWindow_ == XCB_NONE) {
        timeWindow_ = xcb_generate_id(connection_);
        uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, timeWindow_, root(), -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &mask);
    }
    xcb_atom_t property = atom("_SPULWERK_TIME");
    ServerTimeSample sample;
    sample.hostBefore = hostClockSeconds();
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, timeWindow_, property, XCB_ATOM_STRING,
                        8, 0, nullptr);
    xcb_flush(connection_);
    // Other events may be queued ahead of ours; they are not ours to consume, so this runs
    // only on connections that expect no other events yet.
    for (;;) {
        pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
        xcb_generic_event_t* event = xcb_poll_for_event(connection_);
        if (!event) {
            if (hasError() || ::poll(&fd, 1, 1000) <= 0)
                return std::nullopt;
            continue;
        }
        XcbReply<xcb_generic_event_t> owned(event);
        if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (notify->window == timeWindow_ && notify->atom == property) {
                sample.hostAfter = hostClockSeconds();
                sample.serverMillis = notify->time;
                return sample;
            }
        }
    }
}

} // namespace spulwerk::x11
