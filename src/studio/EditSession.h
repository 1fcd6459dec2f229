// The studio editor's model: every edit of one editor's project settings, the undo history,
// the delayed save of project.json, the texts of the edit rows and value labels, the zoom
// list, mask drawing and the export. The editor window only turns what the user does into
// calls of this class and shows what it reports; everything here runs without a window.
//
// Contract
// - Threads: main thread only (the thread of the QCoreApplication), also every callback.
//   The export runs on the background pool and reports back to the main thread.
// - The settings live in the composition alone: each edit copies composition.settings(),
//   changes the copy and assigns it back (setSettings rebuilds what changed). Every edit goes
//   the one path of edit(): undo step (UndoHistory), change, delayed save (DelayedSave),
//   labels, preview, notice; the setting controls' fields, ranges and labels are SettingTable's.
// - After every operation that changed something, onChanged runs once with what changed; the
//   view then reads the matching getters (controls(), labels(), zoomList(), maskDrawing(),
//   exportState()) and sets its widgets from them. refreshControls means "set every setting
//   control from controls()" (after undo, redo, a zoom selection or an added zoom); it is not
//   sent for the report of a control itself, so a drag is never fought.
// - The preview: the session calls the PreviewPort itself (audio mix always, video
//   composition only while paused and no background rebuild is under way, as each operation
//   requires); the view does nothing more for the preview after a notice, except for moveTo.
// - onAlert asks for the alert sound (undo or redo with nothing to undo or redo);
//   onReveal asks the file manager to show the exported movie selected.
// - Saving: scheduleSave() (0.8 s after the last edit) and saveNow() (the window closes, an
//   export starts) write project.json whole through a temporary file. A failed write shows in
//   labels().project until a later write succeeds (the next edit tries again), and saveNow
//   returns its error. The delayed save writes on a thread of its own ("spulwerk.save"), so
//   that the file system's pace never holds up the main thread; saveNow returns once the file
//   holds the current settings.
// - A project.json that cannot be read is renamed beside it when the session opens (before
//   anything is saved over it), and labels().project says so.
#pragma once

#include "base/Rect.h"
#include "recording/ProjectSettings.h"
#include "render/PreviewItem.h"
#include "studio/DelayedSave.h"
#include "studio/SettingTable.h"
#include "studio/UndoHistory.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk {

class Composition;
class StudioExport;

// What the session needs of the preview player; the editor implements it over PreviewPlayer
// and its transport. The player follows the state notice of the composition it shows (a
// state installed by a background rebuild recomposes the paused frame), so that a settings
// change whose state is still being built needs no new video composition.
class PreviewPort {
public:
    virtual ~PreviewPort() = default;
    virtual bool isPlaying() const = 0;
    // Pause, and show the play symbol.
    virtual void pause() = 0;
    virtual void setAudioMix(std::shared_ptr<const AudioMix> mix) = 0;
    virtual void setVideoComposition(std::shared_ptr<const VideoComposition> composition) = 0;
    // The time slider takes t, the time label shows it, the player seeks there (seek(to:)).
    virtual void moveTo(double t) = 0;
};

// The texts of the edit rows and value labels (UTF-8).
struct EditLabels {
    std::string trim; // "Bereich: 0.000 – 10.000 s (Bild 0 – 600)"
    std::string cut;  // "Keine Schnitte", "Geschnitten: 1.00–2.00 s", messages
    std::string cropTop, cropBottom, cropLeft, cropRight; // "aus", "12.5 %"
    std::string systemVolume, micVolume;                  // "100 %", "0 % (stumm)"
    std::string zoomPercent;                              // "30 %"
    std::string zoomMode;                                 // "Automatik", "von Hand bearbeitet"
    std::string mask;                                     // "Keine Bereiche", ...
    // What is wrong with project.json: a save that failed, or the unreadable file that was
    // set aside when the editor opened; empty when all is well.
    std::string project;
    bool operator==(const EditLabels&) const = default;

    // Where the value label of a setting control is kept; nullptr for controls without one.
    static std::string EditLabels::*valueLabel(SettingControl control);
};

// The zoom pop-up: its titles and the selected item (-1: none).
struct ZoomList {
    std::vector<std::string> titles; // "Zoom 1: 2.0 – 4.5 s", or the single "keine"
    int selected = -1;
    bool operator==(const ZoomList&) const = default;
};

// The export row: button, progress bar, status text, reveal button.
struct ExportState {
    bool running = false;         // renderButton disabled, progressBar shown
    double progress = 0;          // 0 … 1
    std::string status;           // statusLabel
    bool revealAvailable = false; // revealRenderButton shown
    std::optional<std::filesystem::path> lastRenderURL;
    bool operator==(const ExportState&) const = default;
};

class EditSession {
public:
    // Bit set of what a notice covers.
    enum Refresh : unsigned {
        refreshControls = 1u << 0, // every setting control (from controls())
        refreshLabels = 1u << 1,   // labels()
        refreshZooms = 1u << 2,    // zoomList()
        refreshMask = 1u << 3,     // maskDrawing()
        refreshExport = 1u << 4,   // exportState()
        refreshAll = 0x1fu,
    };

    struct Options {
        // Seconds on a monotonic clock, for the undo coalescing; default the host clock.
        std::function<double()> clock;
        int saveDelayMs = 800;
    };

    // The length of a zoom added at the playhead; its end may lie this far beyond the recording.
    static constexpr double addedZoomSeconds = 2.5;
    static constexpr size_t undoLimit = UndoHistory::limit;
    static constexpr double coalesceSeconds = UndoHistory::coalesceSeconds;

    // The composition is the editor's (owned through a shared_ptr, as the preview needs);
    // preview may be null (no player: nothing is refreshed).
    EditSession(std::shared_ptr<Composition> composition, PreviewPort* preview);
    EditSession(std::shared_ptr<Composition> composition, PreviewPort* preview, Options options);
    // Cancels a pending save (the window saves with saveNow() when it closes). A running
    // export goes on and writes its file; its reports then reach nobody.
    ~EditSession();
    EditSession(const EditSession&) = delete;
    EditSession& operator=(const EditSession&) = delete;

    std::function<void(unsigned refresh)> onChanged;
    std::function<void()> onAlert;
    std::function<void(const std::filesystem::path& file)> onReveal;

    const Composition& composition() const { return *composition_; }
    const ProjectSettings& settings() const;

    // --- What the view shows ---
    const SettingControls& controls() const { return controls_; }
    const EditLabels& labels() const { return labels_; }
    const ZoomList& zoomList() const { return zoomList_; }
    bool maskDrawing() const { return maskDrawing_; }
    const ExportState& exportState() const { return export_; }
    std::optional<double> pendingCutStart() const { return pendingCutStart_; }

    // --- Undo history ---
    // Records the current settings as a step. coalesce (the setting controls' reports): a
    // report less than a second after the previous report of a running drag extends that
    // step instead; any other edit, undo or redo ends the drag's step.
    void pushUndo(bool coalesce);
    void undo();
    void redo();
    // Assigns s, drops a marked cut start, refreshes every control and label, the preview
    // (audio mix; video composition while paused) and schedules a save.
    void restore(const ProjectSettings& s);
    const std::vector<ProjectSettings>& undoStack() const { return history_.undoStack(); }
    const std::vector<ProjectSettings>& redoStack() const { return history_.redoStack(); }

    // --- Saving ---
    void scheduleSave();
    // Writes at once (after any delayed write still running) and cancels a pending delayed
    // save; the error when project.json could not be written (labels().project says so too).
    Result<void> saveNow();
    // A delayed save is waiting or being written.
    bool savePending() const { return save_->pending(); }
    // project.json writes so far (delayed and immediate), for tests and benchmarks.
    int64_t savesWritten() const { return save_->written(); }

    // --- Setting cards ---
    // All controls at once (settingChanged): one coalescing undo step per burst.
    void settingChanged(const SettingControls& values);
    // One control reported a new value; the others keep what controls() holds.
    void settingChanged(SettingControl control, double value);
    void colourChanged(std::optional<DeviceRgb> colour);

    // --- Trim and cuts (playhead: the time slider's value, source seconds) ---
    void setTrimStart(double playhead);
    void setTrimEnd(double playhead);
    void resetTrim();
    void markCutStart(double playhead);
    void addCut(double playhead);
    void removeLastCut();

    // --- Masks ---
    void setMaskDrawing(bool on); // on: pauses a playing player
    void toggleMaskDrawing() { setMaskDrawing(!maskDrawing_); }
    // The drawn rectangle and the rectangle the player view shows the picture in, both in the
    // view's coordinates with y downwards (Qt's widget coordinates).
    enum class MaskFinish {
        ignored,  // not over the picture enough: nothing changes, drawing stays on
        rejected, // no part of the source picture, or the mask limit is reached: no mask,
                  // drawing ends
        added,
    };
    MaskFinish finishMask(Rect drawn, Rect pictureBounds, double playhead);
    void removeLastMask();
    void removeAllMasks();

    // --- Zoom row ---
    void zoomSelectionChanged(int index);
    void jumpToSelectedZoom();
    void deleteSelectedZoom();
    void addZoomAtPlayhead(double playhead);
    void resetZoomsToAuto();

    // --- Timeline (TimelineModel) ---
    // A drag of a trim handle, a cut's edge or a zoom: however long it lasts, one undo step
    // holding the state before it and one save after it. dragTo assigns the settings the drag
    // has reached (labels, zoom list and paused preview follow); a drag that changed nothing
    // leaves no step and no save. An undo, redo or restore ends an open drag.
    void beginDrag();
    void dragTo(ProjectSettings s);
    void endDrag();
    bool dragging() const { return dragOpen_; }
    // Removes the cut at `index` of the stored list.
    void removeCut(size_t index);
    // Selects a zoom as the pop-up does (the zoom slider takes its scale), without moving the
    // playhead.
    void selectZoom(int index);

    // --- Preview ---
    // The text the preview shows instead of a picture after the player failed to make one: a
    // source.mov that is missing or cannot be read is named as such, since that is what the
    // user can mend; otherwise the player's own message.
    std::string previewProblem(const Error& error) const;

    // --- Export ---
    void renderMovie();
    void revealRenderedMovie();

    // round(t × fps) / fps, halves away from zero.
    double frameAligned(double t) const;
    // A time as the labels show it: within the recording, 0 … duration, or up to beyondEnd
    // seconds after it (a project.json written elsewhere may hold any number).
    double shownTime(double t, double beyondEnd = 0) const;

private:
    // The label groups an edit brings up to date.
    enum LabelGroup : unsigned {
        trimLabel = 1u << 0,
        cutLabel = 1u << 1,
        valueLabels = 1u << 2, // the setting controls' value labels
        zoomLabels = 1u << 3,  // the zoom list and its mode
        maskLabel = 1u << 4,
        allLabels = 0x1fu,
    };
    enum class UndoStep { none, separate, coalescing };
    enum class PreviewRefresh { none, video, audioAndVideo };
    // How an edit goes, apart from its change.
    struct EditStep {
        UndoStep undo = UndoStep::separate;
        unsigned labels = 0;
        PreviewRefresh preview = PreviewRefresh::none;
        unsigned notice = refreshLabels;
        bool save = true; // false: a drag under way, saved once when it ends
    };

    // The one path of every edit: the undo step, the change on a copy of the settings
    // assigned back, the delayed save, the labels, `then` (what the edit does to the view
    // before the preview follows), the preview refresh and the notice.
    void edit(const EditStep& step, const std::function<void(ProjectSettings&)>& change,
              const std::function<void()>& then = {});
    void refreshPreview(PreviewRefresh refresh);
    void notify(unsigned refresh);
    void updateLabels(unsigned groups);
    void updateTrimLabel();
    void updateCutLabel();
    void updateValueLabels();
    void updateZoomList();
    void updateMaskLabel();
    void updateProjectLabel();
    void applyControls(const SettingControls& values, ProjectSettings& s) const;
    std::optional<int> selectedZoom() const;
    void storeAutomaticZooms(ProjectSettings& s) const;

    std::shared_ptr<Composition> composition_;
    PreviewPort* preview_;

    SettingControls controls_;
    EditLabels labels_;
    ZoomList zoomList_;
    bool maskDrawing_ = false;
    ExportState export_;

    UndoHistory history_;
    std::optional<double> pendingCutStart_;
    bool dragOpen_ = false;     // between beginDrag and endDrag
    bool dragPushed_ = false;   // the open drag has recorded its undo step
    bool saveDeferred_ = false; // an earlier edit's delayed save waits for the drag's end
    std::optional<std::string> saveFailure_;    // the last write's error, until one succeeds
    std::optional<std::string> setAsideNotice_; // the unreadable file that was renamed

    // Expires with the session; the export's reports check it before touching anything.
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
    // Last, so that a delayed write still running finishes before the fields go.
    std::unique_ptr<DelayedSave> save_;
};

} // namespace spulwerk
