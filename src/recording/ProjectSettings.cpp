#include "recording/ProjectSettings.h"

#include "base/AtomicFile.h"
#include "base/Log.h"
#include "base/SystemErrorText.h"
#include "recording/JsonFields.h"
#include "recording/RecordingFolder.h"
#include "recording/ValueRanges.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace spulwerk {

using jsonfields::json;
using jsonfields::ObjectReader;

double factor(Tempo tempo) {
    switch (tempo) {
    case Tempo::schnell:
        return 0.75;
    case Tempo::normal:
        return 1.0;
    case Tempo::ruhig:
        return 1.35;
    }
    return 1.0;
}

std::string_view toString(Tempo tempo) {
    switch (tempo) {
    case Tempo::schnell:
        return "schnell";
    case Tempo::normal:
        return "normal";
    case Tempo::ruhig:
        return "ruhig";
    }
    return "normal";
}

std::optional<Tempo> tempoFromString(std::string_view text) {
    for (Tempo tempo : {Tempo::schnell, Tempo::normal, Tempo::ruhig})
        if (toString(tempo) == text)
            return tempo;
    return std::nullopt;
}

std::string_view toString(ExportFormat format) {
    switch (format) {
    case ExportFormat::mp4:
        return "mp4";
    case ExportFormat::mov:
        return "mov";
    }
    return "mp4";
}

std::optional<ExportFormat> exportFormatFromString(std::string_view text) {
    for (ExportFormat format : {ExportFormat::mp4, ExportFormat::mov})
        if (toString(format) == text)
            return format;
    return std::nullopt;
}

namespace {

// The nested records are strict: every key is required.
CutRange decodeCut(const ObjectReader& in) {
    return {in.number("start"), in.number("end")};
}

FocusKey decodeFocus(const ObjectReader& in) {
    return {in.number("t"), in.number("x"), in.number("y")};
}

ZoomSpec decodeZoom(const ObjectReader& in) {
    return {in.number("start"), in.number("end"), in.number("scale"),
            in.list<FocusKey>("focus", decodeFocus)};
}

MaskRect decodeMask(const ObjectReader& in) {
    return {in.number("x"), in.number("y"), in.number("width"), in.number("height")};
}

json encodeZoom(const ZoomSpec& zoom) {
    json focus = json::array();
    for (const FocusKey& key : zoom.focus)
        focus.push_back({{"t", key.t}, {"x", key.x}, {"y", key.y}});
    return {{"start", zoom.start}, {"end", zoom.end}, {"scale", zoom.scale}, {"focus", focus}};
}

// Top level: a missing or null key keeps the field's default.
class TolerantReader {
public:
    explicit TolerantReader(const ObjectReader& in) : in_(in) {}

    void read(const char* key, double& field) const {
        if (in_.has(key))
            field = in_.number(key);
    }
    void read(const char* key, int64_t& field) const {
        if (in_.has(key))
            field = in_.integer(key);
    }
    void read(const char* key, bool& field) const {
        if (in_.has(key))
            field = in_.boolean(key);
    }
    void read(const char* key, Tempo& field) const {
        if (!in_.has(key))
            return;
        const std::string text = in_.string(key);
        auto parsed = tempoFromString(text);
        if (!parsed)
            in_.invalidValue(key, text);
        field = *parsed;
    }
    void read(const char* key, ExportFormat& field) const {
        if (!in_.has(key))
            return;
        const std::string text = in_.string(key);
        auto parsed = exportFormatFromString(text);
        if (!parsed)
            in_.invalidValue(key, text);
        field = *parsed;
    }
    template <typename T, typename Decode>
    void read(const char* key, std::vector<T>& field, Decode decode) const {
        if (in_.has(key))
            field = in_.list<T>(key, decode);
    }

private:
    const ObjectReader& in_;
};

} // namespace

std::string ProjectSettings::encode() const {
    json cutList = json::array();
    for (const CutRange& cut : cuts)
        cutList.push_back({{"start", cut.start}, {"end", cut.end}});
    json maskList = json::array();
    for (const MaskRect& mask : masks)
        maskList.push_back(
            {{"x", mask.x}, {"y", mask.y}, {"width", mask.width}, {"height", mask.height}});
    json out = {
        {"version", version},
        {"trimStart", trimStart},
        {"trimEnd", trimEnd},
        {"cuts", std::move(cutList)},
        {"zoomScale", zoomScale},
        {"tempo", toString(tempo)},
        {"smoothing", smoothing},
        {"cursorScale", cursorScale},
        {"backgroundRed", backgroundRed},
        {"backgroundGreen", backgroundGreen},
        {"backgroundBlue", backgroundBlue},
        {"padding", padding},
        {"cornerRadius", cornerRadius},
        {"systemVolume", systemVolume},
        {"micVolume", micVolume},
        {"exportHeight", exportHeight},
        {"exportFormat", toString(exportFormat)},
        {"webcamEnabled", webcamEnabled},
        {"webcamSize", webcamSize},
        {"webcamCorner", webcamCorner},
        {"webcamZoom", webcamZoom},
        {"cropTop", cropTop},
        {"cropBottom", cropBottom},
        {"cropLeft", cropLeft},
        {"cropRight", cropRight},
        {"masks", std::move(maskList)},
    };
    if (zooms) {
        json zoomList = json::array();
        for (const ZoomSpec& zoom : *zooms)
            zoomList.push_back(encodeZoom(zoom));
        out["zooms"] = std::move(zoomList);
    }
    return jsonfields::serialize(out, fileName);
}

std::optional<ProjectSettings> ProjectSettings::decode(std::string_view text) {
    try {
        const json parsed = jsonfields::parse(text, fileName);
        const ObjectReader in(parsed, fileName);
        const TolerantReader top(in);
        ProjectSettings s;
        top.read("version", s.version);
        top.read("trimStart", s.trimStart);
        top.read("trimEnd", s.trimEnd);
        top.read("cuts", s.cuts, decodeCut);
        if (in.has("zooms"))
            s.zooms = in.list<ZoomSpec>("zooms", decodeZoom);
        top.read("zoomScale", s.zoomScale);
        top.read("tempo", s.tempo);
        top.read("smoothing", s.smoothing);
        top.read("cursorScale", s.cursorScale);
        top.read("backgroundRed", s.backgroundRed);
        top.read("backgroundGreen", s.backgroundGreen);
        top.read("backgroundBlue", s.backgroundBlue);
        top.read("padding", s.padding);
        top.read("cornerRadius", s.cornerRadius);
        top.read("systemVolume", s.systemVolume);
        top.read("micVolume", s.micVolume);
        top.read("exportHeight", s.exportHeight);
        top.read("exportFormat", s.exportFormat);
        top.read("webcamEnabled", s.webcamEnabled);
        top.read("webcamSize", s.webcamSize);
        top.read("webcamCorner", s.webcamCorner);
        top.read("webcamZoom", s.webcamZoom);
        top.read("cropTop", s.cropTop);
        top.read("cropBottom", s.cropBottom);
        top.read("cropLeft", s.cropLeft);
        top.read("cropRight", s.cropRight);
        top.read("masks", s.masks, decodeMask);
        return s;
    } catch (const jsonfields::DecodeError&) {
        return std::nullopt;
    }
}

ProjectSettings ProjectSettings::bounded(size_t* droppedMasks) const {
    namespace r = settingRanges;
    ProjectSettings s = *this;
    s.trimStart = r::time.bound(trimStart);
    s.trimEnd = r::time.bound(trimEnd);
    for (CutRange& cut : s.cuts) {
        cut.start = r::time.bound(cut.start);
        cut.end = r::time.bound(cut.end);
    }
    if (s.zooms) {
        for (ZoomSpec& zoom : *s.zooms) {
            zoom.start = r::time.bound(zoom.start);
            zoom.end = r::time.bound(zoom.end);
            zoom.scale = r::zoomScale.bound(zoom.scale);
            for (FocusKey& key : zoom.focus) {
                key.t = r::time.bound(key.t);
                key.x = r::normalized.bound(key.x);
                key.y = r::normalized.bound(key.y);
            }
        }
    }
    s.zoomScale = r::zoomScale.bound(zoomScale);
    s.smoothing = r::smoothing.bound(smoothing);
    s.cursorScale = r::cursorScale.bound(cursorScale);
    s.backgroundRed = r::backgroundRed.bound(backgroundRed);
    s.backgroundGreen = r::backgroundGreen.bound(backgroundGreen);
    s.backgroundBlue = r::backgroundBlue.bound(backgroundBlue);
    s.padding = r::padding.bound(padding);
    s.cornerRadius = r::cornerRadius.bound(cornerRadius);
    s.systemVolume = r::systemVolume.bound(systemVolume);
    s.micVolume = r::micVolume.bound(micVolume);
    s.exportHeight = r::boundExportHeight(exportHeight);
    s.webcamSize = r::webcamSize.bound(webcamSize);
    s.webcamCorner = r::webcamCorner.bound(webcamCorner);
    s.webcamZoom = r::webcamZoom.bound(webcamZoom);
    s.cropTop = r::crop.bound(cropTop);
    s.cropBottom = r::crop.bound(cropBottom);
    s.cropLeft = r::crop.bound(cropLeft);
    s.cropRight = r::crop.bound(cropRight);
    const size_t kept = std::min(s.masks.size(), r::maxMasks);
    if (droppedMasks)
        *droppedMasks = s.masks.size() - kept;
    s.masks.resize(kept);
    for (MaskRect& mask : s.masks) {
        mask.x = r::maskPosition.bound(mask.x);
        mask.y = r::maskPosition.bound(mask.y);
        mask.width = r::maskExtent.bound(mask.width);
        mask.height = r::maskExtent.bound(mask.height);
    }
    return s;
}

std::filesystem::path ProjectSettings::fileURL(const std::filesystem::path& folder) {
    return folder / fileName;
}

ProjectSettings ProjectSettings::load(const std::filesystem::path& folder, size_t* droppedMasks) {
    if (droppedMasks)
        *droppedMasks = 0;
    std::error_code error;
    // Tolerant, but under the folder's one rule: a project.json linked in from elsewhere is
    // not read.
    if (!folderFile(folder, fileName))
        return ProjectSettings();
    if (std::optional<std::string> text = jsonfields::readWholeFile(fileURL(folder), error))
        if (std::optional<ProjectSettings> settings = decode(*text))
            return settings->bounded(droppedMasks);
    return ProjectSettings();
}

bool ProjectSettings::save(const std::filesystem::path& folder) const {
    return write(folder).ok();
}

Result<void> ProjectSettings::write(const std::filesystem::path& folder) const {
    try {
        writeFileAtomically(fileURL(folder), encode());
        return {};
    } catch (const std::system_error& error) {
        // The user reads the system's reason in German; its own words go to the log.
        Log::write("Editor", std::string("project.json: ") + error.what());
        return Error{systemErrorText(error.code().value())};
    } catch (const std::exception& error) {
        return Error{error.what()};
    }
}

bool ProjectSettings::writePresetIfAbsent(const std::filesystem::path& folder) {
    // Written beside the target and linked into place: link() never replaces an existing
    // project.json (also one that appears meanwhile), and no reader sees a partial preset.
    const std::filesystem::path target = fileURL(folder);
    std::string temporary = target.string() + ".tmp-XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    bool written = ::write(fd, presetText.data(), presetText.size()) ==
                       static_cast<ssize_t>(presetText.size()) &&
                   fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (written && ::link(temporary.c_str(), target.c_str()) != 0) {
        written = false;
        // File systems without hard links (exFAT, some FUSE mounts): check, then rename.
        std::error_code ignored;
        if (errno != EEXIST &&
            !std::filesystem::exists(std::filesystem::symlink_status(target, ignored)))
            written = ::rename(temporary.c_str(), target.c_str()) == 0;
    }
    ::unlink(temporary.c_str());
    return written;
}

} // namespace spulwerk
