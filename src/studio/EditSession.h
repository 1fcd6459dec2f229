// The studio editor's model: every edit of one editor's project settings, the undo history,
// the delayed save of project.json, the texts of the edit rows and value labels, the zoom
// list, mask drawing and the export. The editor window only turns what the user does into
// calls of this class and shows what it reports; everything here runs without a window.
//
// Contract
// - Threads: main thread only (the thread of the QCoreApplication), also every callback.
//   The export runs on the background pool and reports back to the main thread.
// - The settings live in the composition alone: each edit copies composition.settings(),
//   changes the copy and assigns it back (setSettings rebuilds what changed).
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
//   export starts) write project.json whole through a temporary file; a failed write is not
//   reported (the next save tries again). The delayed save writes on a thread of its own
//   ("spulwerk.save"), so that the file system's pace never holds up the main thread; saveNow
//   returns once the file holds the current settings.
#pragma once

#include "base/Rect.h"
#include "recording/ProjectSettings.h"
#include "render/PreviewItem.h"

#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk {

class Composition;
class SerialQueue;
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

// An opaque colour in the device RGB space, components 0 … 1.
struct DeviceRgb {
    double red = 0, green = 0, blue = 0;
    bool operator==(const DeviceRgb&) const = default;
};

// What the setting cards show, in the controls' own terms (segment and item indices).
struct SettingControls {
    double zoom = 1.6; // zoomSlider, 1 … 3
    int tempo = 1;     // tempoControl segment: 0 Schnell, 1 Normal, 2 Ruhig
    double smoothing = 0.88;
    double cursorScale = 1.7;
    // colorWell; nothing when the well's colour cannot be converted to device RGB (then an
    // edit leaves the background as it is).
    std::optional<DeviceRgb> colour = DeviceRgb{0.13, 0.16, 0.21};
    double padding = 0.055;
    double cornerRadius = 26;
    double cropTop = 0, cropBottom = 0, cropLeft = 0, cropRight = 0;
    double systemVolume = 1, micVolume = 1;
    int exportResolution = 1; // segment: 0 1080p, 1 1440p, 2 4K
    int exportFormat = 0;     // segment: 0 MP4, 1 MOV
    // The Facecam card, read only when the composition has a webcam.
    bool webcamEnabled = true;
    double webcamSize = 0.26;
    double webcamZoom = 1;
    int webcamCorner = 0; // webcamCornerPopup item, 0 … 3

    bool operator==(const SettingControls&) const = default;

    // The controls' values for these settings, as the window is built and after a restore.
    static SettingControls from(const ProjectSettings& settings);
};

// One control of the setting cards, for reports of a single control.
enum class SettingControl {
    zoom,
    tempo,
    smoothing,
    cursorScale,
    padding,
    cornerRadius,
    cropTop,
    cropBottom,
    cropLeft,
    cropRight,
    systemVolume,
    micVolume,
    exportResolution,
    exportFormat,
    webcamEnabled, // value non-zero: on
    webcamSize,
    webcamZoom,
    webcamCorner,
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
    bool operator==(const EditLabels&) const = default;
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

    static constexpr size_t undoLimit = 50;
    static constexpr double coalesceSeconds = 1.0;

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
    const std::vector<ProjectSettings>& undoStack() const { return undoStack_; }
    const std::vector<ProjectSettings>& redoStack() const { return redoStack_; }

    // --- Saving ---
    void scheduleSave();
    // Writes at once (after any delayed write still running) and cancels a pending delayed
    // save.
    void saveNow();
    // A delayed save is waiting or being written.
    bool savePending() const { return saveTimer_.isActive() || writesRunning_.load() > 0; }
    // project.json writes so far (delayed and immediate), for tests and benchmarks.
    int64_t savesWritten() const { return savesWritten_.load(); }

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

    // --- Export ---
    void renderMovie();
    void revealRenderedMovie();

    // round(t × fps) / fps, halves away from zero.
    double frameAligned(double t) const;

private:
    void assign(ProjectSettings s);
    void saveInBackground();
    void refreshPreview(bool audio);
    void notify(unsigned refresh);
    void updateTrimLabel();
    void updateCutLabel();
    void updateCropLabels();
    void updateVolumeLabels();
    void updateZoomList();
    void updateZoomPercentLabel();
    void updateMaskLabel();
    void updateAllLabels();
    void applyControls(const SettingControls& values);
    std::optional<int> selectedZoom() const;
    void storeAutomaticZooms(ProjectSettings& s) const;

    std::shared_ptr<Composition> composition_;
    PreviewPort* preview_;
    std::function<double()> clock_;

    SettingControls controls_;
    EditLabels labels_;
    ZoomList zoomList_;
    bool maskDrawing_ = false;
    ExportState export_;

    std::vector<ProjectSettings> undoStack_; // oldest first, at most undoLimit
    std::vector<ProjectSettings> redoStack_; // most recently undone last
    std::optional<double> lastUndoPush_;     // none: the distant past
    bool dragStepOpen_ = false;              // the last step came from a control report
    std::optional<double> pendingCutStart_;
    QTimer saveTimer_;
    std::atomic<int> writesRunning_{0};
    std::atomic<int64_t> savesWritten_{0};

    // Expires with the session; the export's reports check it before touching anything.
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
    // Last, so that a delayed write still running finishes before the fields go.
    std::unique_ptr<SerialQueue> saveQueue_;
};

} // namespace spulwerk
