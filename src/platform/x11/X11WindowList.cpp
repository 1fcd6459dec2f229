// Window metadata from EWMH and ICCCM properties; frames from the window manager's frames.
#include "platform/x11/X11WindowList.h"

#include <xcb/xcb.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace spulwerk::x11 {

std::optional<xcb_window_t> topLevelAncestor(xcb_connection_t* c, xcb_window_t root,
                                             xcb_window_t window) {
    // Deep reparenting is rare; the bound only guards against a server that lies.
    for (int depth = 0; depth < 64; ++depth) {
        auto tree = waitReply(xcb_query_tree_reply, c, xcb_query_tree(c, window));
        if (!tree)
            return std::nullopt;
        if (tree->parent == root || tree->parent == XCB_NONE)
            return window;
        window = tree->parent;
    }
    return std::nullopt;
}

std::optional<Rect> topLevelFrame(xcb_connection_t* c, xcb_window_t root, xcb_window_t topLevel) {
    auto geometryCookie = xcb_get_geometry(c, topLevel);
    auto translateCookie = xcb_translate_coordinates(c, topLevel, root, 0, 0);
    auto geometry = waitReply(xcb_get_geometry_reply, c, geometryCookie);
    auto origin = waitReply(xcb_translate_coordinates_reply, c, translateCookie);
    if (!geometry || !origin)
        return std::nullopt;
    double border = geometry->border_width;
    return Rect{origin->dst_x - border, origin->dst_y - border, geometry->width + 2 * border,
                geometry->height + 2 * border};
}

namespace {

struct PropertyCookies {
    xcb_get_property_cookie_t wmClass, netName, name, pid, type, transientFor;
    xcb_get_window_attributes_cookie_t attributes;
};

std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

std::string executableName(uint32_t pid) {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : target.filename().string();
}

} // namespace

Result<std::unique_ptr<X11WindowList>> X11WindowList::open(const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection)
        return connection.error();
    return std::unique_ptr<X11WindowList>(new X11WindowList(std::move(connection).value()));
}

Result<std::vector<WindowInfo>> X11WindowList::list() {
    std::lock_guard lock(mutex_);
    X11Connection& x = *connection_;
    xcb_connection_t* c = x.get();
    if (x.hasError())
        return Error{kServerLostMessage};

    std::vector<xcb_window_t> clients;
    auto stacking = waitReply(xcb_get_property_reply, c,
                              xcb_get_property(c, 0, x.root(), x.atom("_NET_CLIENT_LIST_STACKING"),
                                               XCB_ATOM_WINDOW, 0, 65536));
    bool managed = stacking && stacking->type == XCB_ATOM_WINDOW && stacking->format == 32;
    if (managed) {
        auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(stacking.get()));
        int count = xcb_get_property_value_length(stacking.get()) / 4;
        clients.assign(ids, ids + count);
    } else {
        auto tree = waitReply(xcb_query_tree_reply, c, xcb_query_tree(c, x.root()));
        if (!tree)
            return Error{kServerLostMessage};
        xcb_window_t* children = xcb_query_tree_children(tree.get());
        clients.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }

    const xcb_atom_t utf8 = x.atom("UTF8_STRING");
    const xcb_atom_t typeAtom = x.atom("_NET_WM_WINDOW_TYPE");
    const xcb_atom_t normalType = x.atom("_NET_WM_WINDOW_TYPE_NORMAL");
    // All property requests first, then the replies: one round trip instead of one per window.
    std::vector<PropertyCookies> cookies;
    cookies.reserve(clients.size());
    for (xcb_window_t w : clients) {
        cookies.push_back(PropertyCookies{
            xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024),
            xcb_get_property(c, 0, w, x.atom("_NET_WM_NAME"), utf8, 0, 4096),
            xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
            xcb_get_property(c, 0, w, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
            xcb_get_property(c, 0, w, typeAtom, XCB_ATOM_ATOM, 0, 32),
            xcb_get_property(c, 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
            xcb_get_window_attributes(c, w)});
    }

    auto text = [](const XcbReply<xcb_get_property_reply_t>& reply) {
        return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           size_t(xcb_get_property_value_length(reply.get())));
    };

    std::vector<WindowInfo> windows;
    for (size_t i = 0; i < clients.size(); ++i) {
        const PropertyCookies& k = cookies[i];
        auto wmClass = waitReply(xcb_get_property_reply, c, k.wmClass);
        auto netName = waitReply(xcb_get_property_reply, c, k.netName);
        auto name = waitReply(xcb_get_property_reply, c, k.name);
        auto pid = waitReply(xcb_get_property_reply, c, k.pid);
        auto type = waitReply(xcb_get_property_reply, c, k.type);
        auto transientFor = waitReply(xcb_get_property_reply, c, k.transientFor);
        auto attributes = waitReply(xcb_get_window_attributes_reply, c, k.attributes);
        if (!attributes)
            continue; // destroyed while we asked
        if (!managed && attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;

        WindowInfo info;
        info.windowID = clients[i];
        if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4)
            info.pid = *static_cast<const uint32_t*>(xcb_get_property_value(pid.get()));

        if (wmClass && wmClass->format == 8) {
            // WM_CLASS is "instance\0Class\0"; the class names the application.
            std::string both = text(wmClass);
            size_t split = both.find('\0');
            if (split != std::string::npos)
                info.applicationName = latin1ToUtf8(both.c_str() + split + 1);
        }
        if (info.applicationName.empty() && info.pid)
            info.applicationName = executableName(*info.pid);

        if (netName && netName->type == utf8)
            info.title = text(netName);
        else if (name && name->type != XCB_NONE)
            info.title = name->type == XCB_ATOM_STRING ? latin1ToUtf8(text(name)) : text(name);

        bool normal;
        if (type && type->type == XCB_ATOM_ATOM && xcb_get_property_value_length(type.get()) >= 4)
            normal =
                *static_cast<const xcb_atom_t*>(xcb_get_property_value(type.get())) == normalType;
        else // no type: normal unless transient (then a dialog)
            normal = !(transientFor && transientFor->type == XCB_ATOM_WINDOW &&
                       xcb_get_property_value_length(transientFor.get()) >= 4);
        info.layer = normal && !attributes->override_redirect ? 0 : 1;
        info.onScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE;

        auto topLevel = topLevelAncestor(c, x.root(), clients[i]);
        auto frame = topLevel ? topLevelFrame(c, x.root(), *topLevel) : std::nullopt;
        if (!frame)
            continue;
        info.frame = *frame;
        windows.push_back(std::move(info));
    }
    if (x.hasError())
        return Error{kServerLostMessage};
    return windows;
}

std::optional<Rect> X11WindowList::frame(uint32_t windowID) {
    std::lock_guard lock(mutex_);
    xcb_connection_t* c = connection_->get();
    auto topLevel = topLevelAncestor(c, connection_->root(), windowID);
    if (!topLevel)
        return std::nullopt;
    return topLevelFrame(c, connection_->root(), *topLevel);
}

} // namespace spulwerk::x11
