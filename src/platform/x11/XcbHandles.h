// RAII for xcb: replies and errors are malloc'ed and freed with free(); the connection is
// closed with xcb_disconnect.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace spulwerk::x11 {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Waits for the reply of a request; nothing when the server answered with an error (which is
// swallowed here, so it never turns up in the event queue).
template <typename Reply, typename Cookie>
XcbReply<Reply> waitReply(Reply* (*replyFn)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                          xcb_connection_t* connection, Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    Reply* reply = replyFn(connection, cookie, &error);
    std::free(error);
    return XcbReply<Reply>(reply);
}

// For checked void requests: true when the server accepted the request.
inline bool succeeded(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    std::free(error);
    return error == nullptr;
}

} // namespace spulwerk::x11
