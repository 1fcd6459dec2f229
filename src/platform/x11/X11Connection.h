// One connection to the X server, with the screen's root window and a cache of atoms. Each
// backend object owns its own connection, so threads never share one.
#pragma once

#include "base/Result.h"
#include "platform/x11/XcbHandles.h"

#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace spulwerk::x11 {

class X11Connection {
public:
    // displayName empty: $DISPLAY. Fails with a German message when no server answers.
    static Result<std::unique_ptr<X11Connection>> open(const std::string& displayName);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    bool hasError() const { return xcb_connection_has_error(connection_) != 0; }
    // The server is Xwayland, the X server of a Wayland desktop: it shows only the X clients'
    // windows, and its root window holds no picture of the desktop.
    bool isXwayland() const;

    // Interned once per connection; XCB_ATOM_NONE when the server refused. Not thread-safe:
    // a connection belongs to one object, which serialises its calls.
    xcb_atom_t atom(const std::string& name);

    // Server time now in milliseconds (a property change's time stamp), with the host clock
    // read on both sides of the round trip.
    struct ServerTimeSample {
        uint32_t serverMillis = 0;
        double hostBefore = 0;
        double hostAfter = 0;
    };
    std::optional<ServerTimeSample> sampleServerTime();

private:
    X11Connection(xcb_connection_t* connection, xcb_screen_t* screen)
        : connection_(connection), screen_(screen) {}

    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    std::map<std::string, xcb_atom_t> atoms_;
    xcb_window_t timeWindow_ = XCB_NONE; // a hidden window whose property changes carry times
};

// Why a display is not recorded through Xwayland, and what to do instead.
inline const char* const kXwaylandDisplayMessage =
    "Dieser X-Server ist Xwayland: In einer Wayland-Sitzung zeigt er nur die Fenster der "
    "X11-Programme, nicht den Bildschirm, und die Aufnahme bliebe schwarz. Spulwerk nimmt "
    "Wayland-Bildschirme über den Freigabedialog des Systems auf: ohne SPULWERK_CAPTURE=x11 "
    "starten (oder in einer X11-Sitzung anmelden).";

// The message used whenever the server goes away under us.
inline const char* const kServerLostMessage = "Die Verbindung zum X-Server ist abgebrochen.";

} // namespace spulwerk::x11
