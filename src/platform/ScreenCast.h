// Screen casts chosen through the desktop's own dialog, as Wayland desktops offer them: the
// user picks a monitor or a window in the system's chooser, and the desktop hands over a
// stream of that picture. The screen capture, the cursor and the pointer positions of one
// recording then all come from that one session.
#pragma once

#include "base/Result.h"
#include "platform/CursorSource.h"
#include "platform/PointerInput.h"
#include "platform/ScreenCapture.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace spulwerk {

enum class ScreenCastSourceType : uint32_t { monitor = 1, window = 2 };

// How the stream shows the cursor: drawn into the picture, or beside it as positions and
// images (which the recording then turns into pointer.json and the cursor images).
enum class ScreenCastCursor : uint32_t { hidden = 1, embedded = 2, metadata = 4 };

// What the desktop's screen-cast service offers; bit masks of the enums above.
struct ScreenCastAvailability {
    uint32_t version = 0;
    uint32_t sourceTypes = 0;
    uint32_t cursorModes = 0;
    bool offers(ScreenCastSourceType type) const { return sourceTypes & uint32_t(type); }
    bool offers(ScreenCastCursor mode) const { return cursorModes & uint32_t(mode); }
    bool operator==(const ScreenCastAvailability&) const = default;
};

struct ScreenCastRequest {
    ScreenCastSourceType type = ScreenCastSourceType::monitor;
    // A token a previous session of the same kind returned: the desktop may then skip its
    // dialog and give the same source again. Empty: the dialog appears.
    std::string restoreToken;
};

// One running screen-cast session with its one stream.
// Threads: created and closed on the main thread (a Qt event loop runs there); the capture,
// the pointer input and the cursor it hands out follow their own interfaces' contracts.
class ScreenCastSession {
public:
    virtual ~ScreenCastSession() = default;

    // The stream's size in pixels as the desktop announced it (0 when it did not say); the
    // first frames may still bring another size.
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual ScreenCastSourceType sourceType() const = 0;
    virtual ScreenCastCursor cursorMode() const = 0;
    // The token to keep for the next session of this kind; empty when the desktop gave none.
    virtual std::string restoreToken() const = 0;

    // Captures of the stream. The request's area is read in the stream's own pixels (origin
    // top-left of the stream), so a region is a crop of it; a window request shows the
    // stream's picture (the window, cropped as the desktop says) at the requested size. The
    // capture's error handler runs when the desktop ends the session during a recording.
    virtual ScreenCaptureFactory captureFactory() = 0;
    // Pointer moves from the cursor metadata, in the stream's pixels; null when the cursor is
    // embedded in the picture (the desktop then tells no positions).
    virtual std::unique_ptr<PointerInput> pointerInput() = 0;
    // The cursor's picture and position from the metadata; null when embedded.
    virtual std::shared_ptr<CursorSource> cursor() = 0;

    // Ends the session; harmless twice. The destructor closes it too.
    virtual void close() = 0;
};

// The desktop's screen-cast service.
// Threads: main thread only; completions are delivered there, once each.
class ScreenCastService {
public:
    virtual ~ScreenCastService() = default;

    // What the service offers; a German message when there is no service or it cannot screen
    // cast (missing, too old).
    virtual Result<ScreenCastAvailability> availability() = 0;

    // Runs the desktop's dialog and starts the stream. Nothing (no error) when the user
    // cancelled the dialog; a German message when the service failed.
    using OpenCompletion =
        std::function<void(Result<std::optional<std::shared_ptr<ScreenCastSession>>>)>;
    virtual void open(const ScreenCastRequest& request, OpenCompletion completion) = 0;
};

} // namespace spulwerk
