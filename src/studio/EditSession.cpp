#include "studio/EditSession.h"

#include "base/HostClock.h"
#include "base/Log.h"
#include "base/MainThread.h"
#include "base/NumberFormat.h"
#include "base/SerialQueue.h"
#include "render/Composition.h"
#include "render/StudioExport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <utility>

namespace spulwerk {

namespace {

constexpr std::array<Tempo, 3> tempoCases = {Tempo::schnell, Tempo::normal, Tempo::ruhig};
constexpr std::array<ExportFormat, 2> formatCases = {ExportFormat::mp4, ExportFormat::mov};

int64_t roundHalfAway(double value) {
    return std::llround(value);
}

std::string cropText(double value) {
    if (value < 0.0005)
        return "aus";
    return fixedDecimal(value * 100, 1) + " %";
}

std::string volumeText(double value) {
    std::string text = std::to_string(roundHalfAway(value * 100)) + " %";
    if (value < 0.005)
        text += " (stumm)";
    return text;
}

// 0 or below (and NaN) becomes 0, then above 1 becomes 1.
double clampUnit(double value) {
    if (!(value > 0))
        return 0;
    return value > 1 ? 1 : value;
}

// A rectangle given by a drag against the axes, with its size turned positive.
Rect normalized(Rect r) {
    if (r.width < 0) {
        r.x += r.width;
        r.width = -r.width;
    }
    if (r.height < 0) {
        r.y += r.height;
        r.height = -r.height;
    }
    return r;
}

Rect intersection(const Rect& a, const Rect& b) {
    const double x0 = std::max(a.minX(), b.minX());
    const double y0 = std::max(a.minY(), b.minY());
    const double x1 = std::min(a.maxX(), b.maxX());
    const double y1 = std::min(a.maxY(), b.maxY());
    if (!(x1 > x0) || !(y1 > y0))
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// Exports whose editor may close before they finish: StudioExport cancels its run when it is
// destroyed, so the run's object is kept here until its completion has been delivered.
// Main thread only.
std::vector<std::unique_ptr<StudioExport>>& runningExports() {
    static std::vector<std::unique_ptr<StudioExport>> exports;
    return exports;
}

void releaseExport(const StudioExport* done) {
    auto& exports = runningExports();
    std::erase_if(exports, [done](const auto& running) { return running.get() == done; });
}

} // namespace

SettingControls SettingControls::from(const ProjectSettings& s) {
    SettingControls c;
    c.zoom = s.zoomScale;
    const auto tempo = std::find(tempoCases.begin(), tempoCases.end(), s.tempo);
    c.tempo = tempo == tempoCases.end() ? 1 : static_cast<int>(tempo - tempoCases.begin());
    c.smoothing = s.smoothing;
    c.cursorScale = s.cursorScale;
    c.colour = DeviceRgb{s.backgroundRed, s.backgroundGreen, s.backgroundBlue};
    c.padding = s.padding;
    c.cornerRadius = s.cornerRadius;
    c.cropTop = s.cropTop;
    c.cropBottom = s.cropBottom;
    c.cropLeft = s.cropLeft;
    c.cropRight = s.cropRight;
    c.systemVolume = s.systemVolume;
    c.micVolume = s.micVolume;
    c.exportResolution = s.exportHeight == 1080 ? 0 : s.exportHeight == 2160 ? 2 : 1;
    const auto format = std::find(formatCases.begin(), formatCases.end(), s.exportFormat);
    c.exportFormat =
        format == formatCases.end() ? 0 : static_cast<int>(format - formatCases.begin());
    c.webcamEnabled = s.webcamEnabled;
    c.webcamSize = s.webcamSize;
    c.webcamZoom = s.webcamZoom;
    c.webcamCorner = static_cast<int>(std::clamp<int64_t>(s.webcamCorner, 0, 3));
    return c;
}

EditSession::EditSession(std::shared_ptr<Composition> composition, PreviewPort* preview)
    : EditSession(std::move(composition), preview, Options{}) {}

EditSession::EditSession(std::shared_ptr<Composition> composition, PreviewPort* preview,
                         Options options)
    : composition_(std::move(composition)), preview_(preview),
      clock_(options.clock ? std::move(options.clock) : std::function<double()>(hostClockSeconds)) {
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(options.saveDelayMs);
    // The timer dies with the session, so its shot never finds the session gone.
    saveTimer_.callOnTimeout([this] { saveInBackground(); });
    saveQueue_ = std::make_unique<SerialQueue>("spulwerk.save");
    controls_ = SettingControls::from(settings());
    updateAllLabels();
    updateZoomList();
}

EditSession::~EditSession() = default;

const ProjectSettings& EditSession::settings() const {
    return composition_->settings();
}

double EditSession::frameAligned(double t) const {
    const double fps = static_cast<double>(composition_->info().fps);
    if (!(fps > 0))
        return t;
    return static_cast<double>(roundHalfAway(t * fps)) * (1.0 / fps);
}

void EditSession::assign(ProjectSettings s) {
    composition_->setSettings(std::move(s));
}

void EditSession::notify(unsigned refresh) {
    if (onChanged)
        onChanged(refresh);
}

void EditSession::refreshPreview(bool audio) {
    if (!preview_)
        return;
    if (audio)
        preview_->setAudioMix(composition_->makeAudioMix());
    // While the new look is built in the background, its state notice recomposes the paused
    // frame: a new video composition now would compose the old look once more, on the cores
    // the build needs.
    if (!preview_->isPlaying() && !composition_->rebuildPending())
        preview_->setVideoComposition(composition_->makeVideoComposition());
}

// --- Undo history ---

void EditSession::pushUndo(bool coalesce) {
    const double now = clock_();
    // Only a running drag is extended: a report right after another kind of edit, or after
    // an undo or redo, starts a step of its own, so that the state before it stays reachable.
    if (coalesce && dragStepOpen_ && lastUndoPush_ && now - *lastUndoPush_ < coalesceSeconds) {
        lastUndoPush_ = now;
        return;
    }
    lastUndoPush_ = now;
    dragStepOpen_ = coalesce;
    if (undoStack_.size() >= undoLimit)
        undoStack_.erase(undoStack_.begin());
    undoStack_.push_back(settings());
    redoStack_.clear();
}

void EditSession::undo() {
    if (undoStack_.empty()) {
        if (onAlert)
            onAlert();
        return;
    }
    ProjectSettings entry = std::move(undoStack_.back());
    undoStack_.pop_back();
    dragStepOpen_ = false;
    redoStack_.push_back(settings());
    restore(entry);
}

void EditSession::redo() {
    if (redoStack_.empty()) {
        if (onAlert)
            onAlert();
        return;
    }
    ProjectSettings entry = std::move(redoStack_.back());
    redoStack_.pop_back();
    dragStepOpen_ = false;
    undoStack_.push_back(settings());
    restore(entry);
}

void EditSession::restore(const ProjectSettings& s) {
    assign(s);
    pendingCutStart_.reset();
    controls_ = SettingControls::from(settings());
    updateAllLabels();
    updateZoomList();
    refreshPreview(true);
    scheduleSave();
    notify(refreshAll);
}

// --- Saving ---

void EditSession::scheduleSave() {
    saveTimer_.start();
}

void EditSession::saveNow() {
    saveTimer_.stop();
    // Behind the delayed writes already queued, so that an older state never lands last.
    saveQueue_->sync([this] {
        settings().save(composition_->folder());
        ++savesWritten_;
    });
}

void EditSession::saveInBackground() {
    ++writesRunning_;
    saveQueue_->async([this, settings = settings(), folder = composition_->folder()] {
        settings.save(folder);
        ++savesWritten_;
        --writesRunning_;
    });
}

// --- Setting cards ---

void EditSession::applyControls(const SettingControls& values) {
    ProjectSettings s = settings();
    s.zoomScale = values.zoom;
    if (s.zooms && zoomList_.selected >= 0 &&
        static_cast<size_t>(zoomList_.selected) < s.zooms->size())
        (*s.zooms)[static_cast<size_t>(zoomList_.selected)].scale = values.zoom;
    s.tempo = tempoCases[static_cast<size_t>(std::clamp(values.tempo, 0, 2))];
    s.smoothing = values.smoothing;
    s.cursorScale = values.cursorScale;
    s.padding = values.padding;
    s.cornerRadius = values.cornerRadius;
    s.systemVolume = values.systemVolume;
    s.micVolume = values.micVolume;
    s.exportHeight = values.exportResolution == 0   ? 1080
                     : values.exportResolution == 2 ? 2160
                                                    : 1440;
    s.exportFormat = values.exportFormat == 1 ? ExportFormat::mov : ExportFormat::mp4;
    if (composition_->hasWebcam()) {
        s.webcamEnabled = values.webcamEnabled;
        s.webcamSize = values.webcamSize;
        s.webcamZoom = values.webcamZoom;
        s.webcamCorner = values.webcamCorner;
    }
    s.cropTop = values.cropTop;
    s.cropBottom = values.cropBottom;
    s.cropLeft = values.cropLeft;
    s.cropRight = values.cropRight;
    if (values.colour) {
        s.backgroundRed = values.colour->red;
        s.backgroundGreen = values.colour->green;
        s.backgroundBlue = values.colour->blue;
    }
    assign(std::move(s));
}

void EditSession::settingChanged(const SettingControls& values) {
    pushUndo(true);
    controls_ = values;
    applyControls(values);
    updateZoomPercentLabel();
    updateVolumeLabels();
    updateCropLabels();
    scheduleSave();
    updateZoomList();
    refreshPreview(true);
    notify(refreshLabels | refreshZooms);
}

void EditSession::settingChanged(SettingControl control, double value) {
    SettingControls c = controls_;
    const int index = static_cast<int>(std::lround(value));
    switch (control) {
    case SettingControl::zoom:
        c.zoom = value;
        break;
    case SettingControl::tempo:
        c.tempo = index;
        break;
    case SettingControl::smoothing:
        c.smoothing = value;
        break;
    case SettingControl::cursorScale:
        c.cursorScale = value;
        break;
    case SettingControl::padding:
        c.padding = value;
        break;
    case SettingControl::cornerRadius:
        c.cornerRadius = value;
        break;
    case SettingControl::cropTop:
        c.cropTop = value;
        break;
    case SettingControl::cropBottom:
        c.cropBottom = value;
        break;
    case SettingControl::cropLeft:
        c.cropLeft = value;
        break;
    case SettingControl::cropRight:
        c.cropRight = value;
        break;
    case SettingControl::systemVolume:
        c.systemVolume = value;
        break;
    case SettingControl::micVolume:
        c.micVolume = value;
        break;
    case SettingControl::exportResolution:
        c.exportResolution = index;
        break;
    case SettingControl::exportFormat:
        c.exportFormat = index;
        break;
    case SettingControl::webcamEnabled:
        c.webcamEnabled = value != 0;
        break;
    case SettingControl::webcamSize:
        c.webcamSize = value;
        break;
    case SettingControl::webcamZoom:
        c.webcamZoom = value;
        break;
    case SettingControl::webcamCorner:
        c.webcamCorner = index;
        break;
    }
    settingChanged(c);
}

void EditSession::colourChanged(std::optional<DeviceRgb> colour) {
    SettingControls c = controls_;
    c.colour = colour;
    settingChanged(c);
}

// --- Trim and cuts ---

void EditSession::setTrimStart(double playhead) {
    pushUndo(false);
    ProjectSettings s = settings();
    s.trimStart = frameAligned(playhead);
    assign(std::move(s));
    scheduleSave();
    updateTrimLabel();
    notify(refreshLabels);
}

void EditSession::setTrimEnd(double playhead) {
    pushUndo(false);
    ProjectSettings s = settings();
    s.trimEnd = frameAligned(playhead);
    assign(std::move(s));
    scheduleSave();
    updateTrimLabel();
    notify(refreshLabels);
}

void EditSession::resetTrim() {
    pushUndo(false);
    ProjectSettings s = settings();
    s.trimStart = 0;
    s.trimEnd = 0;
    assign(std::move(s));
    scheduleSave();
    updateTrimLabel();
    notify(refreshLabels);
}

void EditSession::markCutStart(double playhead) {
    pendingCutStart_ = frameAligned(playhead);
    updateCutLabel();
    notify(refreshLabels);
}

void EditSession::addCut(double playhead) {
    if (!pendingCutStart_) {
        labels_.cut = "Zuerst „Schnitt von hier\" drücken.";
        notify(refreshLabels);
        return;
    }
    const double end = frameAligned(playhead);
    if (!(*pendingCutStart_ + 0.01 < end)) {
        labels_.cut = "Das Schnittende muss hinter dem Anfang liegen.";
        notify(refreshLabels);
        return;
    }
    pushUndo(false);
    ProjectSettings s = settings();
    s.cuts.push_back(CutRange{*pendingCutStart_, end});
    std::stable_sort(s.cuts.begin(), s.cuts.end(),
                     [](const CutRange& a, const CutRange& b) { return a.start < b.start; });
    assign(std::move(s));
    pendingCutStart_.reset();
    scheduleSave();
    updateCutLabel();
    notify(refreshLabels);
}

void EditSession::removeLastCut() {
    if (settings().cuts.empty())
        return;
    pushUndo(false);
    ProjectSettings s = settings();
    s.cuts.pop_back();
    assign(std::move(s));
    pendingCutStart_.reset();
    scheduleSave();
    updateCutLabel();
    notify(refreshLabels);
}

// --- Masks ---

void EditSession::setMaskDrawing(bool on) {
    if (on && preview_ && preview_->isPlaying())
        preview_->pause();
    maskDrawing_ = on;
    updateMaskLabel();
    notify(refreshMask | refreshLabels);
}

EditSession::MaskFinish EditSession::finishMask(Rect drawn, Rect pictureBounds, double playhead) {
    const Rect& vb = pictureBounds;
    const Rect r = intersection(normalized(drawn), vb);
    if (!(vb.width > 1) || !(r.width > 3) || !(r.height > 3))
        return MaskFinish::ignored;

    // The conversion must see the render state of the current settings (the editor builds
    // new states in the background).
    composition_->waitForRebuild();
    const double w = composition_->canvasWidth();
    const double h = composition_->canvasHeight();
    // View y grows downwards, canvas y upwards: the view's bottom edge of the picture is 0.
    auto toCanvas = [&](double x, double y) {
        return Point{(x - vb.minX()) / vb.width * w, (vb.maxY() - y) / vb.height * h};
    };
    const Point p1 = composition_->sourceNormalized(toCanvas(r.minX(), r.maxY()), playhead);
    const Point p2 = composition_->sourceNormalized(toCanvas(r.maxX(), r.minY()), playhead);
    const double x0 = clampUnit(std::min(p1.x, p2.x));
    const double x1 = clampUnit(std::max(p1.x, p2.x));
    const double y0 = clampUnit(std::min(p1.y, p2.y));
    const double y1 = clampUnit(std::max(p1.y, p2.y));

    // A folder with more masks than the composition takes would no longer open.
    const bool usable =
        x1 - x0 > 0.002 && y1 - y0 > 0.002 && settings().masks.size() < Composition::maxMasks;
    if (usable) {
        pushUndo(false);
        ProjectSettings s = settings();
        s.masks.push_back(MaskRect{x0, y0, x1 - x0, y1 - y0});
        assign(std::move(s));
        scheduleSave();
    }
    maskDrawing_ = false;
    updateMaskLabel();
    if (usable)
        refreshPreview(false);
    notify(refreshMask | refreshLabels);
    return usable ? MaskFinish::added : MaskFinish::rejected;
}

void EditSession::removeLastMask() {
    if (settings().masks.empty())
        return;
    pushUndo(false);
    ProjectSettings s = settings();
    s.masks.pop_back();
    assign(std::move(s));
    scheduleSave();
    updateMaskLabel();
    refreshPreview(false);
    notify(refreshLabels);
}

void EditSession::removeAllMasks() {
    if (settings().masks.empty())
        return;
    pushUndo(false);
    ProjectSettings s = settings();
    s.masks.clear();
    assign(std::move(s));
    scheduleSave();
    updateMaskLabel();
    refreshPreview(false);
    notify(refreshLabels);
}

// --- Zoom row ---

std::optional<int> EditSession::selectedZoom() const {
    const int index = zoomList_.selected;
    if (index >= 0 && static_cast<size_t>(index) < composition_->zoomSpecs().size())
        return index;
    return std::nullopt;
}

void EditSession::storeAutomaticZooms(ProjectSettings& s) const {
    if (!s.zooms)
        s.zooms = composition_->zoomSpecs();
}

void EditSession::zoomSelectionChanged(int index) {
    zoomList_.selected = index;
    const std::optional<int> selected = selectedZoom();
    if (!selected) {
        notify(refreshZooms);
        return;
    }
    controls_.zoom = composition_->zoomSpecs()[static_cast<size_t>(*selected)].scale;
    updateZoomPercentLabel();
    jumpToSelectedZoom();
    notify(refreshControls | refreshLabels | refreshZooms);
}

void EditSession::jumpToSelectedZoom() {
    const std::optional<int> selected = selectedZoom();
    if (!selected)
        return;
    const ZoomSpec& zoom = composition_->zoomSpecs()[static_cast<size_t>(*selected)];
    const double t = frameAligned(std::min(zoom.end, zoom.start + 1.0));
    if (preview_)
        preview_->moveTo(t);
}

void EditSession::deleteSelectedZoom() {
    const std::optional<int> selected = selectedZoom();
    if (!selected)
        return;
    pushUndo(false);
    ProjectSettings s = settings();
    storeAutomaticZooms(s);
    if (static_cast<size_t>(*selected) < s.zooms->size())
        s.zooms->erase(s.zooms->begin() + *selected);
    assign(std::move(s));
    scheduleSave();
    updateZoomList();
    refreshPreview(false);
    notify(refreshLabels | refreshZooms);
}

void EditSession::addZoomAtPlayhead(double playhead) {
    pushUndo(false);
    ProjectSettings s = settings();
    storeAutomaticZooms(s);
    const double t = frameAligned(playhead);
    composition_->waitForRebuild();
    const Point focus = composition_->cursorNormalized(t + 1.0).value_or(Point{0.5, 0.5});
    const double scale = std::max(controls_.zoom, 1.4);
    s.zooms->push_back(ZoomSpec{t, t + 2.5, scale, {FocusKey{t + 0.7, focus.x, focus.y}}});
    std::stable_sort(s.zooms->begin(), s.zooms->end(),
                     [](const ZoomSpec& a, const ZoomSpec& b) { return a.start < b.start; });
    assign(std::move(s));
    controls_.zoom = scale;
    updateZoomPercentLabel();
    scheduleSave();
    updateZoomList();
    const std::vector<ZoomSpec>& specs = composition_->zoomSpecs();
    for (size_t i = specs.size(); i-- > 0;) {
        if (specs[i].start <= t && t <= specs[i].end) {
            zoomList_.selected = static_cast<int>(i);
            break;
        }
    }
    if (preview_)
        preview_->moveTo(frameAligned(t + 1.0));
    refreshPreview(false);
    notify(refreshControls | refreshLabels | refreshZooms);
}

void EditSession::resetZoomsToAuto() {
    pushUndo(false);
    ProjectSettings s = settings();
    s.zooms.reset();
    assign(std::move(s));
    scheduleSave();
    updateZoomList();
    refreshPreview(false);
    notify(refreshLabels | refreshZooms);
}

// --- Labels ---

void EditSession::updateTrimLabel() {
    const double s = composition_->effectiveStart();
    const double e = composition_->effectiveEnd();
    const double fps = static_cast<double>(composition_->info().fps);
    labels_.trim = "Bereich: " + fixedDecimal(s, 3) + " – " + fixedDecimal(e, 3) + " s (Bild " +
                   std::to_string(roundHalfAway(s * fps)) + " – " +
                   std::to_string(roundHalfAway(e * fps)) + ")";
}

void EditSession::updateCutLabel() {
    std::vector<std::string> parts;
    if (pendingCutStart_)
        parts.push_back("Anfang bei " + fixedDecimal(*pendingCutStart_, 2) +
                        " s gesetzt - jetzt Ende wählen");
    const std::vector<CutRange>& cuts = settings().cuts;
    if (!cuts.empty()) {
        std::string text = "Geschnitten: ";
        for (size_t i = 0; i < cuts.size(); ++i) {
            if (i > 0)
                text += ", ";
            text += fixedDecimal(cuts[i].start, 2) + "–" + fixedDecimal(cuts[i].end, 2);
        }
        parts.push_back(text + " s");
    }
    if (parts.empty())
        parts.push_back("Keine Schnitte");
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i)
        joined += (i > 0 ? " · " : "") + parts[i];
    labels_.cut = joined;
}

void EditSession::updateCropLabels() {
    labels_.cropTop = cropText(controls_.cropTop);
    labels_.cropBottom = cropText(controls_.cropBottom);
    labels_.cropLeft = cropText(controls_.cropLeft);
    labels_.cropRight = cropText(controls_.cropRight);
}

void EditSession::updateVolumeLabels() {
    labels_.systemVolume = volumeText(controls_.systemVolume);
    labels_.micVolume = volumeText(controls_.micVolume);
}

void EditSession::updateZoomPercentLabel() {
    labels_.zoomPercent = std::to_string(roundHalfAway((controls_.zoom - 1) * 0.5 * 100)) + " %";
}

void EditSession::updateZoomList() {
    std::vector<std::string> titles;
    const std::vector<ZoomSpec>& specs = composition_->zoomSpecs();
    for (size_t i = 0; i < specs.size(); ++i)
        titles.push_back("Zoom " + std::to_string(i + 1) + ": " + fixedDecimal(specs[i].start, 1) +
                         " – " + fixedDecimal(specs[i].end, 1) + " s");
    if (titles.empty())
        titles.push_back("keine");
    if (titles != zoomList_.titles) {
        const int remembered = zoomList_.selected;
        zoomList_.titles = std::move(titles);
        const bool keep =
            remembered >= 0 && static_cast<size_t>(remembered) < zoomList_.titles.size();
        zoomList_.selected = keep ? remembered : 0;
    }
    labels_.zoomMode = settings().zooms ? "von Hand bearbeitet" : "Automatik";
}

void EditSession::updateMaskLabel() {
    const size_t count = settings().masks.size();
    if (maskDrawing_)
        labels_.mask = "Rechteck in der Vorschau aufziehen (Esc bricht ab)";
    else if (count == 0)
        labels_.mask = "Keine Bereiche";
    else if (count == 1)
        labels_.mask = "1 Bereich, gilt fürs ganze Video";
    else
        labels_.mask = std::to_string(count) + " Bereiche, gelten fürs ganze Video";
}

void EditSession::updateAllLabels() {
    updateCropLabels();
    updateTrimLabel();
    updateCutLabel();
    updateZoomPercentLabel();
    updateVolumeLabels();
    updateMaskLabel();
}

// --- Export ---

void EditSession::renderMovie() {
    if (export_.running)
        return;
    if (preview_)
        preview_->pause();
    export_.running = true;
    export_.progress = 0;
    notify(refreshExport);

    saveNow();
    const ProjectSettings current = settings();
    const int64_t h = current.exportHeight;
    const int w = StudioExport::canvasWidth(h);

    std::shared_ptr<const CompositionSnapshot> snapshot;
    try {
        // Only the checked canvas sides reach the composition's int parameters.
        if (h < 1 || h > Composition::maxCanvasSide)
            throw std::invalid_argument("Ungültige Exporthöhe " + std::to_string(h) + ".");
        Composition exportComposition(composition_->folder(), w, static_cast<int>(h));
        // From the session's settings, not from project.json: the save may have failed.
        exportComposition.setSettings(current);
        snapshot = exportComposition.snapshot();
    } catch (const std::exception& error) {
        export_.running = false;
        export_.status = std::string("Export fehlgeschlagen: ") + error.what();
        notify(refreshExport);
        return;
    }

    export_.status = "Rendere in " + std::to_string(w) + "×" + std::to_string(h) + " …";
    notify(refreshExport);

    auto job = std::make_unique<StudioExport>(snapshot, mainThreadDeliver());
    StudioExport* running = job.get();
    runningExports().push_back(std::move(job));
    const std::weak_ptr<const int> alive = alive_;
    running->renderMovie(
        [this, alive](double fraction) {
            if (alive.expired())
                return;
            export_.progress = fraction;
            notify(refreshExport);
        },
        [this, alive, running](Result<RenderResult> result) {
            if (!result)
                Log::write("Editor", "Render-Fehler: " + result.error().message);
            // The object is still delivering this call; it goes on the next turn of the loop.
            mainThreadDeliver()([running] { releaseExport(running); });
            if (alive.expired())
                return;
            export_.running = false;
            if (result) {
                export_.status = StudioExport::successText(result.value());
                export_.lastRenderURL = result.value().url;
                export_.revealAvailable = true;
            } else {
                export_.status = "Fehlgeschlagen: " + result.error().message;
            }
            notify(refreshExport);
        });
}

void EditSession::revealRenderedMovie() {
    if (export_.lastRenderURL && onReveal)
        onReveal(*export_.lastRenderURL);
}

} // namespace spulwerk
