#include "recording/CaptureInfo.h"

#include "base/AtomicFile.h"
#include "base/NumberFormat.h"
#include "recording/JsonFields.h"
#include "recording/ValueRanges.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace spulwerk {

using jsonfields::json;

std::string CaptureInfo::encode() const {
    json out = {
        {"version", version},
        {"createdAt", createdAt},
        {"displayID", displayID},
        {"displayX", displayX},
        {"displayY", displayY},
        {"displayWidth", displayWidth},
        {"displayHeight", displayHeight},
        {"contentX", contentX},
        {"contentY", contentY},
        {"contentWidth", contentWidth},
        {"contentHeight", contentHeight},
        {"pointPixelScale", pointPixelScale},
        {"pixelWidth", pixelWidth},
        {"pixelHeight", pixelHeight},
        {"fps", fps},
        {"systemAudio", systemAudio},
        {"microphone", microphone},
        {"t0HostClock", t0HostClock},
        {"t0MediaTime", t0MediaTime},
        {"duration", duration},
        {"framesWritten", framesWritten},
        {"framesSkippedIdle", framesSkippedIdle},
        {"framesDroppedBackpressure", framesDroppedBackpressure},
        {"pointerEvents", pointerEvents},
        {"cursorPollsWithoutCursor", cursorPollsWithoutCursor},
    };
    if (webcamFile)
        out["webcamFile"] = *webcamFile;
    if (webcamOffset)
        out["webcamOffset"] = *webcamOffset;
    if (sourceKind)
        out["sourceKind"] = *sourceKind;
    if (windowTitle)
        out["windowTitle"] = *windowTitle;
    if (cursorMode)
        out["cursorMode"] = *cursorMode;
    return jsonfields::serialize(out, fileName);
}

CaptureInfo CaptureInfo::decode(std::string_view text) {
    const json parsed = jsonfields::parse(text, fileName);
    const jsonfields::ObjectReader in(parsed, fileName);
    // Counts and times are brought into their ranges here; the picture size, the frame rate
    // and the scale are refused by implausibility() instead.
    CaptureInfo info;
    info.version = in.integer("version");
    info.createdAt = in.string("createdAt");
    info.displayID = in.unsigned32("displayID");
    info.displayX = captureRanges::desktopPosition.bound(in.number("displayX"));
    info.displayY = captureRanges::desktopPosition.bound(in.number("displayY"));
    info.displayWidth = captureRanges::desktopSize.bound(in.number("displayWidth"));
    info.displayHeight = captureRanges::desktopSize.bound(in.number("displayHeight"));
    info.contentX = captureRanges::desktopPosition.bound(in.number("contentX"));
    info.contentY = captureRanges::desktopPosition.bound(in.number("contentY"));
    info.contentWidth = captureRanges::desktopSize.bound(in.number("contentWidth"));
    info.contentHeight = captureRanges::desktopSize.bound(in.number("contentHeight"));
    info.pointPixelScale = in.number("pointPixelScale");
    info.pixelWidth = in.integer("pixelWidth");
    info.pixelHeight = in.integer("pixelHeight");
    info.fps = in.integer("fps");
    info.systemAudio = in.boolean("systemAudio");
    info.microphone = in.boolean("microphone");
    info.t0HostClock = captureRanges::hostClock.bound(in.number("t0HostClock"));
    info.t0MediaTime = captureRanges::hostClock.bound(in.number("t0MediaTime"));
    info.duration = captureRanges::duration.bound(in.number("duration"));
    info.framesWritten = std::max<int64_t>(0, in.integer("framesWritten"));
    info.framesSkippedIdle = std::max<int64_t>(0, in.integer("framesSkippedIdle"));
    info.framesDroppedBackpressure = std::max<int64_t>(0, in.integer("framesDroppedBackpressure"));
    info.pointerEvents = std::max<int64_t>(0, in.integer("pointerEvents"));
    info.cursorPollsWithoutCursor = std::max<int64_t>(0, in.integer("cursorPollsWithoutCursor"));
    info.webcamFile = in.optionalString("webcamFile");
    if (std::optional<double> offset = in.optionalNumber("webcamOffset"))
        info.webcamOffset = captureRanges::webcamOffset.bound(*offset);
    info.sourceKind = in.optionalString("sourceKind");
    info.windowTitle = in.optionalString("windowTitle");
    info.cursorMode = in.optionalString("cursorMode");
    return info;
}

CaptureInfo CaptureInfo::load(const std::filesystem::path& folder) {
    return decode(jsonfields::readRequiredFile(folder, fileName));
}

void CaptureInfo::save(const std::filesystem::path& folder) const {
    writeFileAtomically(folder / fileName, encode());
}

std::optional<std::string> CaptureInfo::implausibility() const {
    if (pixelWidth <= 0 || pixelHeight <= 0 || pixelWidth > maxPictureSide ||
        pixelHeight > maxPictureSide)
        return "capture.json nennt eine unbrauchbare Bildgröße (" + std::to_string(pixelWidth) +
               " × " + std::to_string(pixelHeight) + ").";
    if (fps <= 0 || fps > maxFps)
        return "capture.json nennt eine unbrauchbare Bildrate (" + std::to_string(fps) + ").";
    if (!std::isfinite(pointPixelScale) || pointPixelScale <= 0 ||
        pointPixelScale > maxPointPixelScale) {
        return "capture.json nennt einen unbrauchbaren Maßstab (pointPixelScale " +
               fixedDecimal(pointPixelScale, 3) + ").";
    }
    return std::nullopt;
}

std::string CaptureInfo::createdAtNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace spulwerk
