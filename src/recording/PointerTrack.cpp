#include "recording/PointerTrack.h"

#include "base/AtomicFile.h"
#include "recording/CursorImageJson.h"
#include "recording/JsonFields.h"

#include <algorithm>
#include <cmath>

namespace spulwerk {

std::span<const PointerSample> clicksAlive(std::span<const PointerSample> clicks, double at,
                                           double lifetime, size_t limit) {
    auto byTime = [](const PointerSample& click, double t) {
        return click.t < t;
    };
    // Alive: at - lifetime < t <= at.
    auto first =
        std::lower_bound(clicks.begin(), clicks.end(), std::nextafter(at - lifetime, at), byTime);
    auto end = std::upper_bound(clicks.begin(), clicks.end(), at,
                                [](double t, const PointerSample& click) { return t < click.t; });
    if (!(first < end))
        return {};
    if (static_cast<size_t>(end - first) > limit)
        first = end - static_cast<std::ptrdiff_t>(limit);
    return {first, end};
}

using jsonfields::json;
using jsonfields::ObjectReader;

std::string_view toString(PointerKind kind) {
    switch (kind) {
    case PointerKind::move:
        return "move";
    case PointerKind::down:
        return "down";
    case PointerKind::up:
        return "up";
    case PointerKind::drag:
        return "drag";
    case PointerKind::scroll:
        return "scroll";
    }
    return "move";
}

std::string_view toString(PointerButton button) {
    switch (button) {
    case PointerButton::left:
        return "left";
    case PointerButton::right:
        return "right";
    case PointerButton::other:
        return "other";
    }
    return "other";
}

std::optional<PointerKind> pointerKindFromString(std::string_view text) {
    for (PointerKind kind : {PointerKind::move, PointerKind::down, PointerKind::up,
                             PointerKind::drag, PointerKind::scroll})
        if (toString(kind) == text)
            return kind;
    return std::nullopt;
}

std::optional<PointerButton> pointerButtonFromString(std::string_view text) {
    for (PointerButton button : {PointerButton::left, PointerButton::right, PointerButton::other})
        if (toString(button) == text)
            return button;
    return std::nullopt;
}

namespace {

json encodeSample(const PointerSample& sample) {
    json out = {{"t", sample.t},   {"px", sample.px}, {"py", sample.py},
                {"nx", sample.nx}, {"ny", sample.ny}, {"kind", toString(sample.kind)}};
    if (sample.button)
        out["button"] = toString(*sample.button);
    if (sample.dx)
        out["dx"] = *sample.dx;
    if (sample.dy)
        out["dy"] = *sample.dy;
    return out;
}

PointerSample decodeSample(const ObjectReader& in) {
    PointerSample sample;
    sample.t = in.number("t");
    sample.px = in.number("px");
    sample.py = in.number("py");
    sample.nx = in.number("nx");
    sample.ny = in.number("ny");
    const std::string kind = in.string("kind");
    if (auto parsed = pointerKindFromString(kind))
        sample.kind = *parsed;
    else
        in.invalidValue("kind", kind);
    if (auto button = in.optionalString("button")) {
        if (auto parsed = pointerButtonFromString(*button))
            sample.button = *parsed;
        else
            in.invalidValue("button", *button);
    }
    sample.dx = in.optionalNumber("dx");
    sample.dy = in.optionalNumber("dy");
    return sample;
}

CursorChange decodeChange(const ObjectReader& in) {
    return {in.number("t"), in.string("id")};
}

WindowFrameSample decodeFrame(const ObjectReader& in) {
    return {in.number("t"), in.number("x"), in.number("y"), in.number("w"), in.number("h")};
}

} // namespace

json encodeCursorImage(const CursorImage& image) {
    return {{"id", image.id},         {"file", image.file},         {"width", image.width},
            {"height", image.height}, {"hotspotX", image.hotspotX}, {"hotspotY", image.hotspotY},
            {"scale", image.scale},   {"visible", image.visible}};
}

CursorImage decodeCursorImage(const ObjectReader& in) {
    CursorImage image;
    image.id = in.string("id");
    image.file = in.string("file");
    image.width = in.number("width");
    image.height = in.number("height");
    image.hotspotX = in.number("hotspotX");
    image.hotspotY = in.number("hotspotY");
    image.scale = in.number("scale");
    image.visible = in.boolean("visible");
    return image;
}

std::string PointerTrack::encode() const {
    json eventList = json::array();
    for (const PointerSample& sample : events)
        eventList.push_back(encodeSample(sample));
    json changeList = json::array();
    for (const CursorChange& change : cursorChanges)
        changeList.push_back({{"t", change.t}, {"id", change.id}});
    json imageList = json::array();
    for (const CursorImage& image : cursorImages)
        imageList.push_back(encodeCursorImage(image));
    json out = {{"version", version},
                {"events", std::move(eventList)},
                {"cursorChanges", std::move(changeList)},
                {"cursorImages", std::move(imageList)}};
    if (windowFrames) {
        json frameList = json::array();
        for (const WindowFrameSample& frame : *windowFrames)
            frameList.push_back(
                {{"t", frame.t}, {"x", frame.x}, {"y", frame.y}, {"w", frame.w}, {"h", frame.h}});
        out["windowFrames"] = std::move(frameList);
    }
    return jsonfields::serialize(out, fileName);
}

PointerTrack PointerTrack::decode(std::string_view text) {
    const json parsed = jsonfields::parse(text, fileName);
    const ObjectReader in(parsed, fileName);
    PointerTrack track;
    track.version = in.integer("version");
    track.events = in.list<PointerSample>("events", decodeSample);
    track.cursorChanges = in.list<CursorChange>("cursorChanges", decodeChange);
    track.cursorImages = in.list<CursorImage>("cursorImages", decodeCursorImage);
    track.windowFrames = in.optionalList<WindowFrameSample>("windowFrames", decodeFrame);
    return track;
}

PointerTrack PointerTrack::load(const std::filesystem::path& folder) {
    return decode(jsonfields::readRequiredFile(folder, fileName));
}

void PointerTrack::save(const std::filesystem::path& folder) const {
    writeFileAtomically(folder / fileName, encode());
}

} // namespace spulwerk
