// pointer.json is read strictly: anything but a valid file is a std::runtime_error.
#include "FuzzTarget.h"

#include "recording/PointerTrack.h"

#include <stdexcept>
#include <string_view>

namespace spulwerk::fuzz {

std::vector<std::string> seeds() {
    PointerTrack display;
    display.events = {
        {-0.1, 10, 20, 0.01, 0.02, PointerKind::move, std::nullopt, std::nullopt, std::nullopt},
        {0.5, 30, 40, 0.03, 0.04, PointerKind::down, PointerButton::left, std::nullopt,
         std::nullopt},
        {0.6, 30, 40, 0.03, 0.04, PointerKind::up, PointerButton::left, std::nullopt, std::nullopt},
        {0.8, 31, 41, 0.03, 0.04, PointerKind::scroll, std::nullopt, 0.0, -1.0},
    };
    display.cursorChanges = {{0, "c0"}, {0.7, "hidden"}};
    display.cursorImages = {{"c0", "cursors/c0.png", 16, 24, 3, 5, 1.0, true},
                            {"hidden", "", 0, 0, 0, 0, 1.0, false}};
    PointerTrack window = display;
    window.windowFrames = std::vector<WindowFrameSample>{{0, 100, 50, 640, 480}};
    return {display.encode(), window.encode(), PointerTrack().encode()};
}

} // namespace spulwerk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using spulwerk::PointerTrack;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    PointerTrack track;
    try {
        track = PointerTrack::decode(text);
    } catch (const std::runtime_error&) {
        return 0;
    }
    FUZZ_CHECK(PointerTrack::decode(track.encode()) == track);
    return 0;
}
