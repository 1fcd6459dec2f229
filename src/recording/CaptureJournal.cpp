#include "recording/CaptureJournal.h"

#include "recording/CursorImageJson.h"
#include "recording/JsonFields.h"

namespace spulwerk {

using jsonfields::json;

namespace {

constexpr const char* kFile = CaptureJournal::fileName;

std::string line(const char* type, json value) {
    json out = json::object();
    out[type] = std::move(value);
    // NaN or infinity would be written as null and skipped on reading: only that line is lost.
    return out.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

RawPointerEvent decodeEvent(const jsonfields::ObjectReader& in) {
    RawPointerEvent event;
    event.t = in.number("t");
    event.point = {in.number("x"), in.number("y")};
    std::string kind = in.string("kind");
    std::optional<PointerKind> parsedKind = pointerKindFromString(kind);
    if (!parsedKind)
        in.invalidValue("kind", kind);
    event.kind = *parsedKind;
    if (std::optional<std::string> button = in.optionalString("button")) {
        event.button = pointerButtonFromString(*button);
        if (!event.button)
            in.invalidValue("button", *button);
    }
    event.dx = in.optionalNumber("dx");
    event.dy = in.optionalNumber("dy");
    return event;
}

} // namespace

std::string CaptureJournal::timeBaseLine(const TimeBase& timeBase) {
    return line("timeBase",
                {{"t0HostClock", timeBase.t0HostClock}, {"t0MediaTime", timeBase.t0MediaTime}});
}

std::string CaptureJournal::eventLine(const RawPointerEvent& event) {
    json value = {{"t", event.t},
                  {"x", event.point.x},
                  {"y", event.point.y},
                  {"kind", std::string(toString(event.kind))}};
    if (event.button)
        value["button"] = std::string(toString(*event.button));
    if (event.dx)
        value["dx"] = *event.dx;
    if (event.dy)
        value["dy"] = *event.dy;
    return line("event", std::move(value));
}

std::string CaptureJournal::cursorChangeLine(const RawCursorChange& change) {
    return line("cursor", {{"t", change.t}, {"id", change.id}});
}

std::string CaptureJournal::cursorImageLine(const CursorImage& image) {
    return line("image", encodeCursorImage(image));
}

std::string CaptureJournal::windowFrameLine(const RawWindowFrame& frame) {
    return line("window", {{"t", frame.t},
                           {"x", frame.rect.x},
                           {"y", frame.rect.y},
                           {"w", frame.rect.width},
                           {"h", frame.rect.height}});
}

std::string CaptureJournal::countsLine(const Counts& counts) {
    return line("counts", {{"framesSkippedIdle", counts.framesSkippedIdle},
                           {"framesDroppedBackpressure", counts.framesDroppedBackpressure},
                           {"cursorPollsWithoutCursor", counts.cursorPollsWithoutCursor}});
}

CaptureJournal CaptureJournal::parse(std::string_view text) {
    CaptureJournal journal;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string_view::npos;
         start = end + 1, end = text.find('\n', start)) {
        const std::string_view content = text.substr(start, end - start);
        if (content.empty())
            continue;
        try {
            const json parsed = jsonfields::parse(content, kFile);
            const jsonfields::ObjectReader top(parsed, kFile);
            if (parsed.size() != 1)
                throw jsonfields::DecodeError("one entry per line");
            const std::string& type = parsed.begin().key();
            const jsonfields::ObjectReader in(parsed.begin().value(), kFile, type);
            if (type == "timeBase") {
                journal.timeBase = TimeBase{in.number("t0HostClock"), in.number("t0MediaTime")};
            } else if (type == "event") {
                journal.events.push_back(decodeEvent(in));
            } else if (type == "cursor") {
                journal.cursorChanges.push_back(RawCursorChange{in.number("t"), in.string("id")});
            } else if (type == "image") {
                CursorImage image = decodeCursorImage(in);
                journal.cursorImages[image.id] = image;
            } else if (type == "window") {
                journal.windowFrames.push_back(
                    RawWindowFrame{in.number("t"), Rect{in.number("x"), in.number("y"),
                                                        in.number("w"), in.number("h")}});
            } else if (type == "counts") {
                journal.counts =
                    Counts{in.integer("framesSkippedIdle"), in.integer("framesDroppedBackpressure"),
                           in.integer("cursorPollsWithoutCursor")};
            } else {
                ++journal.damagedLines;
            }
        } catch (const std::exception&) {
            ++journal.damagedLines;
        }
    }
    return journal;
}

CaptureJournal CaptureJournal::load(const std::filesystem::path& folder) {
    return parse(jsonfields::readRequiredFile(folder, kFile));
}

} // namespace spulwerk
