// recording.journal: what a running recording has learnt since its start, appended line by
// line as it comes (the time base, pointer events, cursor changes and images, window frames,
// counters), so that a recording cut short by a crash, a kill or a full disk can still be
// completed. Its presence means the recording has not been finished: the recorder removes it
// once capture.json and pointer.json hold the final values.
#pragma once

#include "recording/PointerTrack.h"
#include "recording/RawPointerData.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spulwerk {

struct CaptureJournal {
    static constexpr const char* fileName = "recording.journal";

    struct TimeBase {
        double t0HostClock = 0;
        double t0MediaTime = 0;
        bool operator==(const TimeBase&) const = default;
    };
    struct Counts {
        int64_t framesSkippedIdle = 0;
        int64_t framesDroppedBackpressure = 0;
        int64_t cursorPollsWithoutCursor = 0;
        bool operator==(const Counts&) const = default;
    };

    std::optional<TimeBase> timeBase;
    std::vector<RawPointerEvent> events;
    std::vector<RawCursorChange> cursorChanges;
    std::map<std::string, CursorImage> cursorImages;
    std::vector<RawWindowFrame> windowFrames; // window recordings only
    Counts counts;                            // the latest line wins
    int64_t damagedLines = 0;                 // skipped while reading

    bool operator==(const CaptureJournal&) const = default;

    // One line each, ending in a line feed.
    static std::string timeBaseLine(const TimeBase& timeBase);
    static std::string eventLine(const RawPointerEvent& event);
    static std::string cursorChangeLine(const RawCursorChange& change);
    static std::string cursorImageLine(const CursorImage& image);
    static std::string windowFrameLine(const RawWindowFrame& frame);
    static std::string countsLine(const Counts& counts);

    // Reads what the lines hold. A last line without its line feed (cut off by the kill) is
    // left out; a line that is not one of the above is skipped and counted, never fatal.
    static CaptureJournal parse(std::string_view text);
    // parse() of <folder>/recording.journal. Throws std::runtime_error with a German message
    // when it cannot be read.
    static CaptureJournal load(const std::filesystem::path& folder);
};

} // namespace spulwerk
