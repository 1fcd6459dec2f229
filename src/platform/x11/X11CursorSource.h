// The cursor picture from XFIXES and the pointer position from the core protocol.
#pragma once

#include "platform/CursorSource.h"
#include "platform/x11/X11Connection.h"

#include <mutex>

namespace spulwerk::x11 {

class X11CursorSource : public CursorSource {
public:
    static Result<std::unique_ptr<X11CursorSource>> open(const std::string& displayName = {});

    Result<std::optional<CursorPicture>> currentCursor() override;
    std::optional<Point> pointerPosition() override;

private:
    explicit X11CursorSource(std::unique_ptr<X11Connection> connection)
        : connection_(std::move(connection)) {}

    std::mutex mutex_; // serialises the requests on connection_
    std::unique_ptr<X11Connection> connection_;
};

} // namespace spulwerk::x11
