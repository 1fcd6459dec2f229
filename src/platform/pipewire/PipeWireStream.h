// A screen cast's PipeWire stream as a recording uses it: the connection to the remote the
// desktop handed over, captures of the stream's node, and (where the desktop sends the cursor
// as metadata) the cursor's picture and the pointer's moves.
#pragma once

#include "base/Result.h"
#include "platform/CursorSource.h"
#include "platform/PointerInput.h"
#include "platform/ScreenCapture.h"

#include <cstdint>
#include <memory>

namespace spulwerk::pipewire {

struct PipeWireStreamOpening {
    int fd = -1;       // the PipeWire remote (taken over: closed by open(), also on failure)
    uint32_t node = 0; // the stream's node id
    bool cursorMetadata = false; // the cursor comes as metadata beside the picture
};

class PipeWireConnection;
class PipeWireCursor;

// Threads: open() and the three accessors from any one thread (the session's owner). What they
// hand out follows its own interface's contract and may outlive the PipeWireStream: each keeps
// the connection alive.
class PipeWireStream {
public:
    // Connects to the remote; a German message when it cannot (the stream's frames are asked
    // for only when a capture starts).
    static Result<std::shared_ptr<PipeWireStream>> open(const PipeWireStreamOpening& opening);
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Captures of the node. The request's area is read in the stream's own pixels (origin
    // top-left), a window request shows the stream's picture (cropped as the desktop says) at
    // the requested size; frames keep the request's size whatever size the stream takes. One
    // capture at a time runs on a stream.
    ScreenCaptureFactory captureFactory();
    // Pointer moves from the cursor metadata of the running capture, in the stream's pixels;
    // null without cursor metadata.
    std::unique_ptr<PointerInput> pointerInput();
    // The cursor's picture and position from the metadata; null without cursor metadata.
    std::shared_ptr<CursorSource> cursor();

private:
    PipeWireStream(std::shared_ptr<PipeWireConnection> connection, uint32_t node,
                   std::shared_ptr<PipeWireCursor> cursor);

    std::shared_ptr<PipeWireConnection> connection_;
    const uint32_t node_;
    std::shared_ptr<PipeWireCursor> cursor_; // null without cursor metadata
};

} // namespace spulwerk::pipewire
