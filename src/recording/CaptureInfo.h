// capture.json: how the picture in source.mov relates to the screen and to the time base of
// the pointer data. Written once when a recording is finished; read strictly.
#pragma once

#include "recording/ValueRanges.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace spulwerk {

struct CaptureInfo {
    int64_t version = 1;
    std::string createdAt; // ISO 8601 UTC without fractional seconds, "2025-03-14T08:27:41Z"
    uint32_t displayID = 0;
    double displayX = 0, displayY = 0, displayWidth = 0, displayHeight = 0;
    double contentX = 0, contentY = 0, contentWidth = 0, contentHeight = 0;
    double pointPixelScale = 1;
    int64_t pixelWidth = 0, pixelHeight = 0;
    int64_t fps = 60;
    bool systemAudio = false;
    bool microphone = false;
    double t0HostClock = 0;
    double t0MediaTime = 0;
    double duration = 0;
    int64_t framesWritten = 0;
    int64_t framesSkippedIdle = 0;
    int64_t framesDroppedBackpressure = 0;
    int64_t pointerEvents = 0;
    int64_t cursorPollsWithoutCursor = 0;
    std::optional<std::string> webcamFile;
    std::optional<double> webcamOffset;
    std::optional<std::string> sourceKind; // "display", "window", "region", "device"
    std::optional<std::string> windowTitle;
    // How the picture shows the cursor: "embedded" when the desktop drew it into source.mov
    // (the studio and the check video then draw none of their own over it), "metadata" when
    // the desktop told its positions and pictures beside the picture. Absent: the cursor is
    // not in the picture and pointer.json holds it, as on X11.
    std::optional<std::string> cursorMode;
    bool cursorInPicture() const { return cursorMode == std::optional<std::string>("embedded"); }

    bool operator==(const CaptureInfo&) const = default;

    static constexpr const char* fileName = "capture.json";
    // The present moment in createdAt's form.
    static std::string createdAtNow();

    // Pretty-printed, keys sorted, absent optionals left out. Throws std::invalid_argument
    // naming the field when a number is not finite (JSON has no form for it).
    std::string encode() const;
    // Strict: a missing required key or a wrong type throws std::runtime_error with a German
    // message naming the file and the key; optional keys may be absent or null, unknown keys
    // are ignored. Times, rectangles and counts come back within captureRanges
    // (recording/ValueRanges.h).
    static CaptureInfo decode(std::string_view json);

    // Throws std::runtime_error: "capture.json fehlt im Aufnahmeordner", unreadable, or
    // decode's error.
    static CaptureInfo load(const std::filesystem::path& folder);
    // Writes capture.json whole; throws std::system_error when it cannot, or encode's error.
    void save(const std::filesystem::path& folder) const;

    // The studio and the check video refuse the same values: a picture size outside 1 …
    // maxPictureSide, a frame rate outside 1 … maxFps, a pointPixelScale that is not in
    // (0, maxPointPixelScale]. The German reason, or nothing when the values are usable.
    // Beyond these limits the writers would allocate frames of gigabytes, the encoder
    // settings would overflow, or the picture would map to nothing.
    static constexpr int64_t maxPictureSide = captureRanges::maxPictureSide;
    static constexpr int64_t maxFps = captureRanges::maxFps;
    static constexpr double maxPointPixelScale = captureRanges::maxPointPixelScale;
    std::optional<std::string> implausibility() const;
};

} // namespace spulwerk
