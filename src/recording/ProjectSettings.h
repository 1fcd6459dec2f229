// project.json: every editing decision for one recording. Read tolerantly at the top level
// (a missing key takes its default, an unreadable file gives all defaults), strictly inside
// the nested records.
#pragma once

#include "base/Result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spulwerk {

enum class Tempo { schnell, normal, ruhig };
enum class ExportFormat { mp4, mov };

double factor(Tempo tempo); // multiplies the zoom-in, zoom-out and pan durations
std::string_view toString(Tempo tempo);
std::optional<Tempo> tempoFromString(std::string_view text);
std::string_view toString(ExportFormat format);
std::optional<ExportFormat> exportFormatFromString(std::string_view text);
inline std::string_view fileExtension(ExportFormat format) {
    return toString(format);
}

struct CutRange {
    double start = 0, end = 0;
    bool operator==(const CutRange&) const = default;
};

struct FocusKey {
    double t = 0;        // source seconds
    double x = 0, y = 0; // normalized, top-left origin
    bool operator==(const FocusKey&) const = default;
};

struct ZoomSpec {
    double start = 0, end = 0;
    double scale = 1;
    std::vector<FocusKey> focus;
    bool operator==(const ZoomSpec&) const = default;
};

struct MaskRect {
    double x = 0, y = 0, width = 0, height = 0; // normalized, top-left corner and size
    bool operator==(const MaskRect&) const = default;
};

struct ProjectSettings {
    int64_t version = 1;
    double trimStart = 0;
    double trimEnd = 0; // <= 0.01 or beyond the duration: the end of the recording
    std::vector<CutRange> cuts;
    std::optional<std::vector<ZoomSpec>> zooms; // absent: automatic zooms
    double zoomScale = 1.6;
    Tempo tempo = Tempo::normal;
    double smoothing = 0.88;
    double cursorScale = 1.7;
    double backgroundRed = 0.13, backgroundGreen = 0.16, backgroundBlue = 0.21;
    double padding = 0.055;
    double cornerRadius = 26;
    double systemVolume = 1.0;
    double micVolume = 1.0;
    int64_t exportHeight = 1440;
    ExportFormat exportFormat = ExportFormat::mp4;
    bool webcamEnabled = true;
    double webcamSize = 0.26;
    int64_t webcamCorner = 0; // 0 bottom right, 1 bottom left, 2 top right, 3 top left
    double webcamZoom = 1.0;
    double cropTop = 0, cropBottom = 0, cropLeft = 0, cropRight = 0;
    std::vector<MaskRect> masks;

    bool operator==(const ProjectSettings&) const = default;

    static constexpr const char* fileName = "project.json";
    // Written after a recording without automatic zooms (exactly these 18 bytes).
    static constexpr std::string_view presetText = "{\"zoomScale\": 1.0}";

    std::string encode() const;
    // Nothing when the text is not a valid settings object (see the class comment). The
    // values are as the text has them; load() brings them into their ranges.
    static std::optional<ProjectSettings> decode(std::string_view json);

    // Every value in its range (recording/ValueRanges.h): a continuous value outside it
    // becomes its nearest bound, a choice outside its choices and a value that is not a number
    // the field's default. Only the first settingRanges::maxMasks masks are kept;
    // droppedMasks, when given, receives how many were left out.
    ProjectSettings bounded(size_t* droppedMasks = nullptr) const;

    static std::filesystem::path fileURL(const std::filesystem::path& folder);
    // Never fails: an unreadable or undecodable file gives the defaults. The values are
    // bounded(); the file itself is left as it is.
    static ProjectSettings load(const std::filesystem::path& folder,
                                size_t* droppedMasks = nullptr);
    // Writes project.json whole. Returns false when it could not be written.
    bool save(const std::filesystem::path& folder) const;
    // The same, with the reason when it could not be written.
    Result<void> write(const std::filesystem::path& folder) const;
    // Writes presetText unless the folder already has a project.json (never replaces one,
    // also not one written meanwhile). True when the preset was written.
    static bool writePresetIfAbsent(const std::filesystem::path& folder);
};

} // namespace spulwerk
