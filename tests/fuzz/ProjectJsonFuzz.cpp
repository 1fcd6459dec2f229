// project.json is read tolerantly: any text gives settings or nothing, never an exception, and
// the settings the readers get hold every value within its range.
#include "FuzzTarget.h"

#include "recording/ProjectSettings.h"
#include "recording/ValueRanges.h"

#include <string_view>

namespace spulwerk::fuzz {

std::vector<std::string> seeds() {
    ProjectSettings edited;
    edited.trimStart = 1.5;
    edited.cuts = {{3, 4.25}};
    edited.zooms = std::vector<ZoomSpec>{{2, 5, 2.2, {{2, 0.25, 0.75}}}};
    edited.tempo = Tempo::ruhig;
    edited.exportFormat = ExportFormat::mov;
    edited.masks = {{0.1, 0.2, 0.3, 0.4}};
    return {ProjectSettings().encode(), edited.encode(), std::string(ProjectSettings::presetText)};
}

} // namespace spulwerk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using spulwerk::ProjectSettings;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<ProjectSettings> settings = ProjectSettings::decode(text);
    if (!settings)
        return 0;
    FUZZ_CHECK(ProjectSettings::decode(settings->encode()) == settings);
    // What every reader gets: each value in its range, and bounding it again changes nothing.
    namespace r = spulwerk::settingRanges;
    const ProjectSettings s = settings->bounded();
    FUZZ_CHECK(s.bounded() == s);
    for (double time : {s.trimStart, s.trimEnd})
        FUZZ_CHECK(r::time.contains(time));
    for (const spulwerk::CutRange& cut : s.cuts)
        FUZZ_CHECK(r::time.contains(cut.start) && r::time.contains(cut.end));
    if (s.zooms)
        for (const spulwerk::ZoomSpec& zoom : *s.zooms) {
            FUZZ_CHECK(r::time.contains(zoom.start) && r::time.contains(zoom.end));
            FUZZ_CHECK(r::zoomScale.contains(zoom.scale));
            for (const spulwerk::FocusKey& key : zoom.focus)
                FUZZ_CHECK(r::time.contains(key.t) && r::normalized.contains(key.x) &&
                           r::normalized.contains(key.y));
        }
    FUZZ_CHECK(r::zoomScale.contains(s.zoomScale) && r::smoothing.contains(s.smoothing) &&
               r::cursorScale.contains(s.cursorScale) && r::padding.contains(s.padding) &&
               r::cornerRadius.contains(s.cornerRadius) && r::webcamSize.contains(s.webcamSize) &&
               r::webcamZoom.contains(s.webcamZoom) && r::systemVolume.contains(s.systemVolume) &&
               r::micVolume.contains(s.micVolume));
    for (double colour : {s.backgroundRed, s.backgroundGreen, s.backgroundBlue})
        FUZZ_CHECK(colour >= 0 && colour <= 1);
    for (double crop : {s.cropTop, s.cropBottom, s.cropLeft, s.cropRight})
        FUZZ_CHECK(r::crop.contains(crop));
    FUZZ_CHECK(s.masks.size() <= r::maxMasks);
    FUZZ_CHECK(s.exportHeight >= r::minExportHeight && s.exportHeight <= r::maxExportHeight);
    FUZZ_CHECK(s.webcamCorner >= 0 && s.webcamCorner <= 3);
    return 0;
}
