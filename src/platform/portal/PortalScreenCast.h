// The screen-cast service of xdg-desktop-portal over D-Bus: CreateSession, SelectSources, Start
// (the system's dialog), OpenPipeWireRemote, and Close when the session is done. The stream
// itself is read by whatever the connector makes of the PipeWire remote (platform/pipewire).
#pragma once

#include "platform/ScreenCast.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace spulwerk::portal {

// What a PipeWire remote and the stream's node give a recording.
struct StreamServices {
    ScreenCaptureFactory captureFactory;
    // Empty, or makes the pointer moves of the cursor metadata (one input per recording).
    std::function<std::unique_ptr<PointerInput>()> pointerInput;
    std::shared_ptr<CursorSource> cursor; // null without cursor metadata
    std::shared_ptr<void> keepAlive;      // whatever must live as long as the session
    // Called when the desktop closes the session: the running capture then ends with `error`.
    std::function<void(const Error& error)> ended;
};

// Connects to the stream: fd is the PipeWire remote (the connector takes it over and closes
// it), node the stream's node id, cursorMetadata whether the cursor comes as metadata.
using StreamConnector =
    std::function<Result<StreamServices>(int fd, uint32_t node, bool cursorMetadata)>;

// Threads: main thread only (QtDBus delivers the answers there); see ScreenCastService.
class PortalScreenCastService final : public ScreenCastService {
public:
    // Versions before 2 know no cursor modes; persist_mode and restore tokens need 4.
    static constexpr uint32_t minimumVersion = 2;

    explicit PortalScreenCastService(StreamConnector connector);

    Result<ScreenCastAvailability> availability() override;
    void open(const ScreenCastRequest& request, OpenCompletion completion) override;

private:
    StreamConnector connector_;
};

} // namespace spulwerk::portal
