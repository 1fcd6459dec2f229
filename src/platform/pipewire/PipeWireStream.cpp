// Opening a screen cast's PipeWire stream, and what reads it.
#include "platform/pipewire/PipeWireStream.h"

#include "platform/pipewire/CursorState.h"
#include "platform/pipewire/PipeWireLibrary.h"
#include "platform/pipewire/PipeWireScreenCapture.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace spulwerk::pipewire {

void ensurePipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

Result<std::shared_ptr<PipeWireStream>> PipeWireStream::open(const PipeWireStreamOpening& opening) {
    if (opening.fd < 0)
        return Error{"Der Desktop hat keinen Zugang zu seinem PipeWire-Bildstrom gegeben."};
    ensurePipeWire();
    return std::shared_ptr<PipeWireStream>(
        new PipeWireStream(opening.fd, opening.node, opening.cursorMetadata));
}

PipeWireStream::PipeWireStream(int fd, uint32_t node, bool cursorMetadata)
    : fd_(fd), node_(node),
      cursorState_(cursorMetadata ? std::make_shared<CursorState>() : nullptr) {}

PipeWireStream::~PipeWireStream() {
    if (fd_ >= 0)
        close(fd_);
}

int PipeWireStream::duplicateRemote() const {
    return fd_ >= 0 ? fcntl(fd_, F_DUPFD_CLOEXEC, 3) : -1;
}

ScreenCaptureFactory PipeWireStream::captureFactory() {
    std::shared_ptr<PipeWireStream> self = shared_from_this();
    return [self](const ScreenCaptureRequest& request) -> std::unique_ptr<ScreenCapture> {
        return std::make_unique<PipeWireScreenCapture>(self, request);
    };
}

std::unique_ptr<PointerInput> PipeWireStream::pointerInput() {
    if (!cursorState_)
        return nullptr;
    return std::make_unique<CastPointerInput>(cursorState_);
}

std::shared_ptr<CursorSource> PipeWireStream::cursor() {
    if (!cursorState_)
        return nullptr;
    return std::make_shared<CastCursorSource>(cursorState_);
}

void PipeWireStream::end(const Error& error) {
    std::lock_guard lock(mutex_);
    if (ended_)
        return;
    ended_ = error;
    for (PipeWireScreenCapture* capture : running_)
        capture->fail(error);
    if (cursorState_)
        cursorState_->end(error);
}

Result<void> PipeWireStream::attach(PipeWireScreenCapture* capture) {
    std::lock_guard lock(mutex_);
    if (ended_)
        return *ended_;
    running_.push_back(capture);
    return {};
}

void PipeWireStream::detach(PipeWireScreenCapture* capture) {
    std::lock_guard lock(mutex_);
    std::erase(running_, capture);
}

} // namespace spulwerk::pipewire
