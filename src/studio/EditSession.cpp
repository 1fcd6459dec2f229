#include "studio/EditSession.h"

#include "base/HostClock.h"
#include "base/Log.h"
#include "base/MainThread.h"
#include "base/NumberFormat.h"
#include "recording/RecordingFolder.h"
#include "render/Composition.h"
#include "render/StudioExport.h"
#include "studio/OpeningNotice.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace spulwerk {

namespace {

int64_t roundHalfAway(double value) {
    return std::llround(value);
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

std::string EditLabels::*EditLabels::valueLabel(SettingControl control) {
    switch (control) {
    case SettingControl::zoom:
        return &EditLabels::zoomPercent;
    case SettingControl::cropTop:
        return &EditLabels::cropTop;
    case SettingControl::cropBottom:
        return &EditLabels::cropBottom;
    case SettingControl::cropLeft:
        return &EditLabels::cropLeft;
    case SettingControl::cropRight:
        return &EditLabels::cropRight;
    case SettingControl::systemVolume:
        return &EditLabels::systemVolume;
    case SettingControl::micVolume:
        return &EditLabels::micVolume;
    default:
        return nullptr;
    }
}

EditSession::EditSession(std::shared_ptr<Composition> composition, PreviewPort* preview)
    : EditSession(std::move(composition), preview, Options{}) {}

EditSession::EditSession(std::shared_ptr<Composition> composition, PreviewPort* preview,
                         Options options)
    : composition_(std::move(composition)), preview_(preview),
      history_(options.clock ? std::move(options.clock)
                             : std::function<double()>(hostClockSeconds)) {
    save_ = std::make_unique<DelayedSave>(
        composition_->folder(), [this] { return settings(); }, options.saveDelayMs);
    save_->onWritten = [this](const Result<void>& written) {
        const std::string before = labels_.project;
        if (written)
            saveFailure_.reset();
        else
            saveFailure_ = written.error().message;
        updateProjectLabel();
        if (labels_.project != before)
            notify(refreshLabels);
    };
    if (std::optional<std::filesystem::path> aside =
            DelayedSave::setAsideUnreadable(composition_->folder()))
        setAsideNotice_ = "project.json war nicht lesbar und liegt jetzt als " +
                          aside->filename().string() +
                          " im Aufnahmeordner; der Editor beginnt mit den Grundeinstellungen.";
    controls_ = SettingControls::from(settings());
    updateLabels(allLabels);
    updateProjectLabel();
    export_.status = openingNotice(*composition_);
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

double EditSession::shownTime(double t, double beyondEnd) const {
    if (!(t > 0))
        return 0;
    return std::min(t, std::max(composition_->info().duration, 0.0) + beyondEnd);
}

// --- The edit path ---

void EditSession::edit(const EditStep& step, const std::function<void(ProjectSettings&)>& change,
                       const std::function<void()>& then) {
    if (step.undo != UndoStep::none)
        history_.record(settings(), step.undo == UndoStep::coalescing);
    ProjectSettings s = settings();
    change(s);
    composition_->setSettings(std::move(s));
    if (step.save)
        save_->schedule();
    updateLabels(step.labels);
    if (then)
        then();
    refreshPreview(step.preview);
    notify(step.notice);
}

void EditSession::notify(unsigned refresh) {
    if (onChanged)
        onChanged(refresh);
}

void EditSession::refreshPreview(PreviewRefresh refresh) {
    if (!preview_ || refresh == PreviewRefresh::none)
        return;
    if (refresh == PreviewRefresh::audioAndVideo)
        preview_->setAudioMix(composition_->makeAudioMix());
    // While the new look is built in the background, its state notice recomposes the paused
    // frame: a new video composition now would compose the old look once more, on the cores
    // the build needs.
    if (!preview_->isPlaying() && !composition_->rebuildPending())
        preview_->setVideoComposition(composition_->makeVideoComposition());
}

// --- Undo history ---

void EditSession::pushUndo(bool coalesce) {
    history_.record(settings(), coalesce);
}

void EditSession::undo() {
    if (std::optional<ProjectSettings> entry = history_.undo(settings()))
        restore(*entry);
    else if (onAlert)
        onAlert();
}

void EditSession::redo() {
    if (std::optional<ProjectSettings> entry = history_.redo(settings()))
        restore(*entry);
    else if (onAlert)
        onAlert();
}

void EditSession::restore(const ProjectSettings& s) {
    pendingCutStart_.reset();
    // An undo in the middle of a timeline drag ends the drag: what it did so far is undone.
    dragOpen_ = dragPushed_ = saveDeferred_ = false;
    controls_ = SettingControls::from(s);
    edit({UndoStep::none, allLabels, PreviewRefresh::audioAndVideo, refreshAll},
         [&s](ProjectSettings& current) { current = s; });
}

// --- Saving ---

void EditSession::scheduleSave() {
    save_->schedule();
}

Result<void> EditSession::saveNow() {
    return save_->saveNow();
}

// --- Setting cards ---

void EditSession::applyControls(const SettingControls& values, ProjectSettings& s) const {
    for (const SettingSpec& spec : settingTable())
        if (!spec.webcamOnly || composition_->hasWebcam())
            spec.write(values, s);
    if (s.zooms && zoomList_.selected >= 0 &&
        static_cast<size_t>(zoomList_.selected) < s.zooms->size())
        (*s.zooms)[static_cast<size_t>(zoomList_.selected)].scale = values.zoom;
    if (values.colour) {
        s.backgroundRed = values.colour->red;
        s.backgroundGreen = values.colour->green;
        s.backgroundBlue = values.colour->blue;
    }
}

void EditSession::settingChanged(const SettingControls& values) {
    controls_ = values;
    edit({UndoStep::coalescing, valueLabels | zoomLabels, PreviewRefresh::audioAndVideo,
          refreshLabels | refreshZooms},
         [this, &values](ProjectSettings& s) { applyControls(values, s); });
}

void EditSession::settingChanged(SettingControl control, double value) {
    SettingControls c = controls_;
    settingSpec(control).setValue(c, value);
    settingChanged(c);
}

void EditSession::colourChanged(std::optional<DeviceRgb> colour) {
    SettingControls c = controls_;
    c.colour = colour;
    settingChanged(c);
}

// --- Trim and cuts ---

void EditSession::setTrimStart(double playhead) {
    const double t = frameAligned(playhead);
    edit({UndoStep::separate, trimLabel}, [t](ProjectSettings& s) { s.trimStart = t; });
}

void EditSession::setTrimEnd(double playhead) {
    const double t = frameAligned(playhead);
    edit({UndoStep::separate, trimLabel}, [t](ProjectSettings& s) { s.trimEnd = t; });
}

void EditSession::resetTrim() {
    edit({UndoStep::separate, trimLabel}, [](ProjectSettings& s) {
        s.trimStart = 0;
        s.trimEnd = 0;
    });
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
    const double start = *pendingCutStart_;
    const double end = frameAligned(playhead);
    if (!(start + 0.01 < end)) {
        labels_.cut = "Das Schnittende muss hinter dem Anfang liegen.";
        notify(refreshLabels);
        return;
    }
    pendingCutStart_.reset();
    edit({UndoStep::separate, cutLabel}, [start, end](ProjectSettings& s) {
        s.cuts.push_back(CutRange{start, end});
        std::stable_sort(s.cuts.begin(), s.cuts.end(),
                         [](const CutRange& a, const CutRange& b) { return a.start < b.start; });
    });
}

void EditSession::removeLastCut() {
    if (settings().cuts.empty())
        return;
    pendingCutStart_.reset();
    edit({UndoStep::separate, cutLabel}, [](ProjectSettings& s) { s.cuts.pop_back(); });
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

    // Drawing ends either way; a rectangle that covers no part of the source picture adds
    // nothing. A folder with more masks than the composition takes would no longer open.
    maskDrawing_ = false;
    const bool usable =
        x1 - x0 > 0.002 && y1 - y0 > 0.002 && settings().masks.size() < Composition::maxMasks;
    if (!usable) {
        updateMaskLabel();
        notify(refreshMask | refreshLabels);
        return MaskFinish::rejected;
    }
    edit({UndoStep::separate, maskLabel, PreviewRefresh::video, refreshMask | refreshLabels},
         [&](ProjectSettings& s) {
             s.masks.push_back(MaskRect{x0, y0, x1 - x0, y1 - y0});
         });
    return MaskFinish::added;
}

void EditSession::removeLastMask() {
    if (settings().masks.empty())
        return;
    edit({UndoStep::separate, maskLabel, PreviewRefresh::video},
         [](ProjectSettings& s) { s.masks.pop_back(); });
}

void EditSession::removeAllMasks() {
    if (settings().masks.empty())
        return;
    edit({UndoStep::separate, maskLabel, PreviewRefresh::video},
         [](ProjectSettings& s) { s.masks.clear(); });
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
    // As the timeline selects a zoom, and the playhead goes into it.
    selectZoom(index);
    jumpToSelectedZoom();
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
    edit({UndoStep::separate, zoomLabels, PreviewRefresh::video, refreshLabels | refreshZooms},
         [this, index = *selected](ProjectSettings& s) {
             storeAutomaticZooms(s);
             if (static_cast<size_t>(index) < s.zooms->size())
                 s.zooms->erase(s.zooms->begin() + index);
         });
}

void EditSession::addZoomAtPlayhead(double playhead) {
    const double t = frameAligned(playhead);
    const double scale = std::max(controls_.zoom, 1.4);
    edit(
        {UndoStep::separate, valueLabels | zoomLabels, PreviewRefresh::video,
         refreshControls | refreshLabels | refreshZooms},
        [&](ProjectSettings& s) {
            storeAutomaticZooms(s);
            composition_->waitForRebuild();
            const Point focus = composition_->cursorNormalized(t + 1.0).value_or(Point{0.5, 0.5});
            s.zooms->push_back(
                ZoomSpec{t, t + addedZoomSeconds, scale, {FocusKey{t + 0.7, focus.x, focus.y}}});
            std::stable_sort(
                s.zooms->begin(), s.zooms->end(),
                [](const ZoomSpec& a, const ZoomSpec& b) { return a.start < b.start; });
            controls_.zoom = scale;
        },
        [&] {
            // The pop-up selects the zoom that holds the playhead, normally the new one.
            const std::vector<ZoomSpec>& specs = composition_->zoomSpecs();
            for (size_t i = specs.size(); i-- > 0;) {
                if (specs[i].start <= t && t <= specs[i].end) {
                    zoomList_.selected = static_cast<int>(i);
                    break;
                }
            }
            if (preview_)
                preview_->moveTo(frameAligned(t + 1.0));
        });
}

void EditSession::resetZoomsToAuto() {
    edit({UndoStep::separate, zoomLabels, PreviewRefresh::video, refreshLabels | refreshZooms},
         [](ProjectSettings& s) { s.zooms.reset(); });
}

// --- Labels ---

void EditSession::updateLabels(unsigned groups) {
    if (groups & trimLabel)
        updateTrimLabel();
    if (groups & cutLabel)
        updateCutLabel();
    if (groups & valueLabels)
        updateValueLabels();
    if (groups & zoomLabels)
        updateZoomList();
    if (groups & maskLabel)
        updateMaskLabel();
}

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
        parts.push_back("Anfang bei " + fixedDecimal(shownTime(*pendingCutStart_), 2) +
                        " s gesetzt - jetzt Ende wählen");
    const std::vector<CutRange>& cuts = settings().cuts;
    if (!cuts.empty()) {
        std::string text = "Geschnitten: ";
        for (size_t i = 0; i < cuts.size(); ++i) {
            if (i > 0)
                text += ", ";
            text += fixedDecimal(shownTime(cuts[i].start), 2) + "–" +
                    fixedDecimal(shownTime(cuts[i].end), 2);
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

void EditSession::updateValueLabels() {
    for (const SettingSpec& spec : settingTable())
        if (std::string EditLabels::*label = EditLabels::valueLabel(spec.control))
            labels_.*label = valueLabelText(spec, spec.value(controls_));
}

void EditSession::updateZoomList() {
    std::vector<std::string> titles;
    const std::vector<ZoomSpec>& specs = composition_->zoomSpecs();
    for (size_t i = 0; i < specs.size(); ++i)
        titles.push_back("Zoom " + std::to_string(i + 1) + ": " +
                         fixedDecimal(shownTime(specs[i].start), 1) + " – " +
                         fixedDecimal(shownTime(specs[i].end, addedZoomSeconds), 1) + " s");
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

void EditSession::updateProjectLabel() {
    if (saveFailure_)
        labels_.project =
            "Die Änderungen konnten nicht in project.json gesichert werden: " + *saveFailure_;
    else
        labels_.project = setAsideNotice_.value_or("");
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

// --- Preview ---

std::string EditSession::previewProblem(const Error& error) const {
    std::string reason = error.message;
    if (Result<std::filesystem::path> source = folderFile(composition_->folder(), "source.mov");
        !source)
        reason = source.error().message;
    return "Die Vorschau lässt sich nicht zeigen: " + reason;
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
