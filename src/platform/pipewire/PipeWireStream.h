// A screen cast's PipeWire stream as a recording uses it: the remote the desktop handed over,
// captures of the stream's node, and (where the desktop sends the cursor as metadata) the
// cursor's picture and the pointer's moves.
#pragma once

#include "base/Result.h"
#include "platform/CursorSource.h"
#include "platform/PointerInput.h"
#include "platform/ScreenCapture.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace spulwerk::pipewire {

struct PipeWireStreamOpening {
    int fd = -1;       // the PipeWire remote (taken over: closed by open(), also on failure)
    uint32_t node = 0; // the stream's node id
    bool cursorMetadata = false; // the cursor comes as metadata beside the picture
};

class CursorState;
class PipeWireScreenCapture;

// Threads: open() and the accessors from any one thread (the session's owner); end() from any
// thread. What they hand out follows its own interface's contract and may outlive the
// PipeWireStream: each keeps the remote alive. Each capture connects to the remote on its own
// (a copy of the descriptor) with its own PipeWire loop thread.
class PipeWireStream : public std::enable_shared_from_this<PipeWireStream> {
public:
    // Takes the remote over; a German message when there is none (the stream's frames are
    // asked for only when a capture starts).
    static Result<std::shared_ptr<PipeWireStream>> open(const PipeWireStreamOpening& opening);
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    uint32_t node() const { return node_; }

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

    // The desktop ended the cast (the portal closed the session): the running capture and the
    // pointer inputs report `error` through their error handlers, once; captures started later
    // fail with it.
    void end(const Error& error);

    // For the captures: a new descriptor of the remote (-1 when that failed), the cursor
    // state their metadata updates (null without metadata), and the running ones end() reaches.
    int duplicateRemote() const;
    const std::shared_ptr<CursorState>& cursorState() const { return cursorState_; }
    // Fails with the end's error when the stream has ended already.
    Result<void> attach(PipeWireScreenCapture* capture);
    void detach(PipeWireScreenCapture* capture);

private:
    PipeWireStream(int fd, uint32_t node, bool cursorMetadata);

    const int fd_;
    const uint32_t node_;
    const std::shared_ptr<CursorState> cursorState_;

    std::mutex mutex_;
    std::vector<PipeWireScreenCapture*> running_; // guarded by mutex_
    std::optional<Error> ended_;                  // guarded by mutex_
};

} // namespace spulwerk::pipewire
