// What the recording flow needs of the shell around it: the main window's controls, the
// overlays of a recording, the desktop (folder chooser, file browser, quitting) and the
// editor. The widgets implement these; tests implement them with plain records.
// Contract: every call on the main thread; no call re-enters the flow synchronously except
// where a completion says so.
#pragma once

#include "base/Rect.h"
#include "base/Result.h"
#include "capture/WebcamRecorder.h"
#include "flow/SourceList.h"
#include "platform/Displays.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk {

// The user's choices in the main window at this moment.
struct Choices {
    SourceType sourceType = SourceType::display;
    int sourceIndex = -1; // the selected entry of the source list, -1 for none
    int fpsIndex = 0;     // 0: 60 frames per second, 1: 30
    bool systemAudio = true;
    bool microphone = true;
    bool webcam = false;
    bool autoZoom = true;
    bool operator==(const Choices&) const = default;
};

class MainWindowPort {
public:
    virtual ~MainWindowPort() = default;
    virtual Choices choices() const = 0;
    virtual void setSourceType(SourceType type) = 0;
    // Replaces the source list's entries and selects the first, if any.
    virtual void setSourceItems(const std::vector<std::string>& labels) = 0;
    virtual void setStatusText(const std::string& text) = 0;
    // The source list and type, frame rate, audio and webcam boxes and the three lower
    // buttons together; neither the automatic-zoom box nor the record button.
    virtual void setControlsEnabled(bool enabled) = 0;
    virtual void setRecordButtonEnabled(bool enabled) = 0;
    virtual void setWebcamChecked(bool checked) = 0;
    virtual void setProgressVisible(bool visible) = 0;
    virtual void setProgress(double fraction) = 0;
    // The live webcam picture under the webcam box: shown while a preview is given (the
    // window draws its latest frame), hidden for null.
    virtual void setCameraPreview(std::shared_ptr<WebcamPreview> preview) = 0;
    // Brings the main window to the front and activates the program.
    virtual void bringToFront() = 0;
    virtual void hide() = 0;
};

class OverlayPort {
public:
    virtual ~OverlayPort() = default;
    // Whether a screen shows the display (a region needs one to be picked on).
    virtual bool hasScreen(const DisplayInfo& display) const = 0;
    // 3-2-1; completion once, when the window has gone.
    virtual void runCountdown(int from, std::function<void()> completion) = 0;
    // Its buttons call RecordingFlow::regionArmProceed() and regionArmCancel().
    virtual void showRegionArmPanel(const DisplayInfo& display) = 0;
    virtual void closeRegionArmPanel() = 0;
    // A rectangle in points relative to the display's top-left corner, or nothing when the
    // user cancelled; once, after the picker has gone.
    virtual void pickRegion(const DisplayInfo& display,
                            std::function<void(std::optional<Rect>)> completion) = 0;
    // The tray item stands in for the menu-bar item; its click calls stopFromStatusItem().
    // Not every desktop shows one: then only the recording panel can stop a recording.
    virtual bool statusItemAvailable() const = 0;
    virtual void installStatusItem() = 0;
    virtual void removeStatusItem() = 0;
    virtual void setStatusItemTitle(const std::string& title) = 0;
    // On the display's screen, or the primary one. With a webcam preview the panel shows it.
    // Its "Stopp" calls stopFromStatusItem().
    virtual void showRecordingPanel(const std::optional<DisplayInfo>& display,
                                    std::shared_ptr<WebcamPreview> webcam) = 0;
    virtual void removeRecordingPanel() = 0;
    virtual void setRecordingPanelText(const std::string& text) = 0;
    // The keys that stop the recording from any program ("Strg+Umschalt+Alt+S"), for the
    // panel's and the tray item's tooltips; empty while there are none. Kept for a panel
    // shown later.
    virtual void setStopKeysText(const std::string& keys) = 0;
};

class DesktopPort {
public:
    virtual ~DesktopPort() = default;
    // A folder chooser (folders only, one); nothing when cancelled.
    virtual std::optional<std::filesystem::path>
    chooseFolder(const std::string& message, const std::filesystem::path& startFolder) = 0;
    // Shows the file in the file browser, selected; opens a folder. Each fails with a German
    // message naming the path when no file browser answered.
    virtual Result<void> revealFile(const std::filesystem::path& file) = 0;
    virtual Result<void> openFolder(const std::filesystem::path& folder) = 0;
    // Answers a termination that had to wait for the recording: the program ends now.
    virtual void terminate() = 0;
};

// The studio editor's entry: opens a window on the folder or says why it cannot.
class EditorOpener {
public:
    virtual ~EditorOpener() = default;
    virtual Result<void> show(const std::filesystem::path& folder) = 0;
};

} // namespace spulwerk
