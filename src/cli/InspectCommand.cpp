#include "cli/InspectCommand.h"

#include "cli/CommandLine.h"
#include "motion/CursorEngine.h"
#include "motion/ZoomEngine.h"
#include "recording/CaptureInfo.h"
#include "recording/PointerTrack.h"
#include "recording/ProjectSettings.h"
#include "render/CropRect.h"
#include "render/EditTimeline.h"
#include "render/ZoomList.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <optional>

namespace spulwerk::cli {

const char* const inspectUsage =
    "  spulwerk-cli inspect FOLDER [--times T1,T2,...] [--output-times U1,U2,...]\n"
    "      Zeigt als JSON, was das Studio aus dem Aufnahmeordner berechnet: Zooms,\n"
    "      Kamera und Cursor zu Quellzeiten, Schnittsegmente und Ausgabezeiten.\n";

namespace {

using nlohmann::json;

struct InspectArguments {
    std::filesystem::path folder;
    std::optional<std::vector<double>> times;
    std::optional<std::vector<double>> outputTimes;
};

InspectArguments parse(const std::vector<std::string>& args) {
    InspectArguments parsed;
    parsed.folder =
        parseFolderAndOptions(args, {{"--times", true,
                                      [&](const std::string& v) {
                                          parsed.times = parseNumberList(v, "--times");
                                      }},
                                     {"--output-times", true, [&](const std::string& v) {
                                          parsed.outputTimes = parseNumberList(v, "--output-times");
                                      }}});
    return parsed;
}

json zoomSpecJson(const ZoomSpec& spec) {
    json focus = json::array();
    for (const FocusKey& key : spec.focus)
        focus.push_back({{"t", key.t}, {"x", key.x}, {"y", key.y}});
    return {{"start", spec.start}, {"end", spec.end}, {"scale", spec.scale}, {"focus", focus}};
}

} // namespace

int runInspect(const std::vector<std::string>& args) {
    const InspectArguments arguments = parse(args);

    if (std::optional<std::string> problem = completeInterruptedRecording(arguments.folder)) {
        std::cerr << "Aufnahme kann nicht gelesen werden: " << *problem << "\n";
        return exitFailure;
    }
    CaptureInfo info;
    PointerTrack track;
    try {
        info = CaptureInfo::load(arguments.folder);
        track = PointerTrack::load(arguments.folder);
    } catch (const std::exception& error) {
        std::cerr << "Aufnahme kann nicht gelesen werden: " << error.what() << "\n";
        return exitFailure;
    }
    const ProjectSettings settings = ProjectSettings::load(arguments.folder);

    // The same derivation the studio's composition makes when it rebuilds.
    const double W = static_cast<double>(info.pixelWidth);
    const double H = static_cast<double>(info.pixelHeight);
    const Rect crop = cropRect(settings, W, H);
    const auto parameters = ZoomEngine::Parameters::forStudio(settings.zoomScale, settings.tempo);
    const std::vector<ZoomSpec> zooms = effectiveZoomSpecs(settings, track, W, H, crop, parameters);
    const ZoomEngine zoomEngine(zooms, W, H, parameters);
    const EditTimeline timeline = EditTimeline::from(settings, info.duration);

    json out = json::object();
    json zoomList = json::array();
    for (const ZoomSpec& spec : zooms)
        zoomList.push_back(zoomSpecJson(spec));
    out["zooms"] = zoomList;
    json events = json::array();
    for (const ZoomEngine::Event& event : zoomEngine.events())
        events.push_back({{"start", event.start}, {"end", event.end}});
    out["zoomEvents"] = events;
    out["effectiveStart"] = timeline.effectiveStart();
    out["effectiveEnd"] = timeline.effectiveEnd();
    out["outputDuration"] = timeline.outputDuration();
    json segments = json::array();
    for (const TimeSegment& segment : timeline.keptSegments())
        segments.push_back(json::array({segment.start, segment.end}));
    out["keptSegments"] = segments;

    if (arguments.times) {
        const CursorEngine cursorEngine(track.events, info.duration, settings.smoothing);
        json camera = json::array();
        json cursor = json::array();
        for (double t : *arguments.times) {
            const ZoomEngine::Camera c = zoomEngine.camera(t);
            camera.push_back(
                {{"t", t}, {"scale", c.scale}, {"focusX", c.focusX}, {"focusY", c.focusY}});
            json position = {{"t", t}};
            if (auto p = cursorEngine.position(t)) {
                position["x"] = p->x;
                position["y"] = p->y;
            }
            cursor.push_back(position);
        }
        out["camera"] = camera;
        out["cursor"] = cursor;
    }
    if (arguments.outputTimes) {
        json sourceTimes = json::array();
        for (double u : *arguments.outputTimes)
            sourceTimes.push_back({{"outputTime", u}, {"sourceTime", timeline.sourceTime(u)}});
        out["sourceTimes"] = sourceTimes;
    }

    std::cout << out.dump(2) << "\n";
    return exitSuccess;
}

} // namespace spulwerk::cli
