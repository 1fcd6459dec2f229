// XFIXES cursor images: 32-bit premultiplied ARGB, which is BGRA in memory on our machines.
#include "platform/x11/X11CursorSource.h"

#include <xcb/xfixes.h>

#include <cstring>

namespace spulwerk::x11 {

Result<std::unique_ptr<X11CursorSource>> X11CursorSource::open(const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection)
        return connection.error();
    std::unique_ptr<X11Connection> x = std::move(connection).value();
    xcb_connection_t* c = x->get();
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    auto version = fixes && fixes->present ? waitReply(xcb_xfixes_query_version_reply, c,
                                                       xcb_xfixes_query_version(c, 4, 0))
                                           : nullptr;
    // Cursor names came with XFIXES 2.
    if (!version || version->major_version < 2)
        return Error{"Der X-Server bietet kein XFIXES 2; das Cursorbild ist nicht lesbar."};
    return std::unique_ptr<X11CursorSource>(new X11CursorSource(std::move(x)));
}

Result<std::optional<CursorPicture>> X11CursorSource::currentCursor() {
    std::lock_guard lock(mutex_);
    xcb_connection_t* c = connection_->get();
    auto reply = waitReply(xcb_xfixes_get_cursor_image_and_name_reply, c,
                           xcb_xfixes_get_cursor_image_and_name(c));
    if (!reply)
        return Error{kServerLostMessage};
    int width = reply->width, height = reply->height;
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_and_name_cursor_image(reply.get());
    int available = xcb_xfixes_get_cursor_image_and_name_cursor_image_length(reply.get());
    if (width <= 0 || height <= 0 || available < width * height)
        return std::optional<CursorPicture>();
    bool anyVisible = false;
    for (int i = 0; i < width * height && !anyVisible; ++i)
        anyVisible = (pixels[i] >> 24) != 0;
    if (!anyVisible)
        return std::optional<CursorPicture>();

    CursorPicture picture;
    picture.image.reset(width, height);
    for (int row = 0; row < height; ++row)
        std::memcpy(picture.image.view().row(row), pixels + size_t(row) * size_t(width),
                    size_t(width) * 4);
    picture.hotspotX = reply->xhot;
    picture.hotspotY = reply->yhot;
    picture.serial = reply->cursor_serial;
    picture.name.assign(xcb_xfixes_get_cursor_image_and_name_name(reply.get()),
                        size_t(xcb_xfixes_get_cursor_image_and_name_name_length(reply.get())));
    return std::optional<CursorPicture>(std::move(picture));
}

std::optional<Point> X11CursorSource::pointerPosition() {
    std::lock_guard lock(mutex_);
    xcb_connection_t* c = connection_->get();
    auto pointer = waitReply(xcb_query_pointer_reply, c, xcb_query_pointer(c, connection_->root()));
    if (!pointer)
        return std::nullopt;
    return Point{double(pointer->root_x), double(pointer->root_y)};
}

} // namespace spulwerk::x11
