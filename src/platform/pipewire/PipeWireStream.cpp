// Opening a screen cast's PipeWire stream.
#include "platform/pipewire/PipeWireStream.h"

#include <unistd.h>

namespace spulwerk::pipewire {

class PipeWireConnection {};
class PipeWireCursor {};

PipeWireStream::PipeWireStream(std::shared_ptr<PipeWireConnection> connection, uint32_t node,
                               std::shared_ptr<PipeWireCursor> cursor)
    : connection_(std::move(connection)), node_(node), cursor_(std::move(cursor)) {}

PipeWireStream::~PipeWireStream() = default;

Result<std::shared_ptr<PipeWireStream>> PipeWireStream::open(const PipeWireStreamOpening& opening) {
    if (opening.fd >= 0)
        ::close(opening.fd);
    return Error{"Die PipeWire-Bildschirmaufnahme ist noch nicht fertig."};
}

ScreenCaptureFactory PipeWireStream::captureFactory() {
    return [](const ScreenCaptureRequest&) -> std::unique_ptr<ScreenCapture> {
        return nullptr;
    };
}

std::unique_ptr<PointerInput> PipeWireStream::pointerInput() {
    return nullptr;
}

std::shared_ptr<CursorSource> PipeWireStream::cursor() {
    return nullptr;
}

} // namespace spulwerk::pipewire
