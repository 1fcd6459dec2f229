// project.json is read tolerantly: any text gives settings or nothing, never an exception.
#include "FuzzTarget.h"

#include "recording/ProjectSettings.h"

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
    if (settings)
        FUZZ_CHECK(ProjectSettings::decode(settings->encode()) == settings);
    return 0;
}
