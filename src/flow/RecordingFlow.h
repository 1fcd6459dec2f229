// The path from the record button to an opened editor, and the main window's other buttons:
// source search and list, permissions, region arming and picking, countdown, the recorder's
// start, the running status, stop, the result, the project preset, the check video, opening
// and revealing recordings, and when the program may end. It holds the behaviour; the
// widgets only forward clicks to it and show what it tells its ports.
#pragma once

#include "checkrender/CursorRenderer.h"
#include "flow/CameraPreview.h"
#include "flow/FlowPorts.h"
#include "flow/Permissions.h"
#include "flow/Recording.h"
#include "flow/SourceList.h"
#include "platform/GlobalShortcut.h"

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk {

// The program's two command-line options.
struct LaunchOptions {
    std::optional<std::filesystem::path> openEditor; // made absolute against the working dir
    bool testRegion = false;
    bool operator==(const LaunchOptions&) const = default;
};

// Searched from the first element: the first "--open-editor" takes the next element as its
// path whatever it says (none when it is the last); "--test-region" anywhere.
LaunchOptions parseLaunchOptions(const std::vector<std::string>& arguments);

// Reads what the editor needs first (capture.json and pointer.json, strictly); the error says
// what is missing or broken.
Result<void> readRecordingFolder(const std::filesystem::path& folder);

// The token with which the system's dialog gives the source of the last screen cast of this
// type again without asking ("screenCast/monitorRestoreToken", "screenCast/windowRestoreToken");
// empty when none is stored. Storing an empty token forgets it.
std::string storedRestoreToken(ScreenCastSourceType type);
void storeRestoreToken(ScreenCastSourceType type, const std::string& token);

// The monitor or window of a screen-cast session as the recorder sees a display: the stream's
// own pixels, origin top-left.
DisplayInfo screenCastDisplay(const ScreenCastSession& session);

// The stored choice of the automatic-zoom box ("autoZoomsEnabled"; on when never stored).
bool storedAutoZoom();
void storeAutoZoom(bool enabled);

// Threads: main thread only (the Qt event loop runs the timers and deliveries).
class RecordingFlow : public QObject {
public:
    using CheckVideoRunner = std::function<void(
        const std::filesystem::path& folder, std::function<void(double)> progress,
        std::function<void(Result<CursorRenderer::Result>)> completion)>;

    struct Services {
        MainWindowPort* window = nullptr;
        OverlayPort* overlays = nullptr;
        DesktopPort* desktop = nullptr;
        EditorOpener* editor = nullptr;
        Permissions* permissions = nullptr;
        RecordingFactory* recordings = nullptr;
        SourceSearch* sources = nullptr;
        // Wayland: the desktop's dialog that chooses the screen or window; null on X11.
        ScreenCastService* screenCast = nullptr;
        std::shared_ptr<CameraDevices> cameras; // the webcam preview; null: no camera
        CheckVideoRunner checkVideo;            // empty: a CursorRenderer of the flow
        std::filesystem::path recordingsRoot;
        uint32_t ownPid = 0; // left out of screen pictures
        // The keys that stop a running recording from any program; null: none.
        GlobalShortcut* shortcut = nullptr;
    };

    static constexpr int countdownFrom = 3;
    static constexpr int tickMilliseconds = 500;
    static constexpr int testRegionProceedMilliseconds = 1500;
    static constexpr int openEditorDelayMilliseconds = 1000;
    // From the countdown's end to a screen cast's start: a few frames of the compositor, which
    // draws the screen anew without the countdown.
    static constexpr int countdownGoneMilliseconds = 200;
    static constexpr int testRegionDelayMilliseconds = 3000;

    explicit RecordingFlow(Services services);
    ~RecordingFlow() override;

    // Launch: schedules the options' actions (1.0 s and 3.0 s later).
    void applyLaunchOptions(const LaunchOptions& options);

    // Sources. The search runs on the next turn of the event loop, after "Suche Quellen …"
    // has been shown.
    void refreshSources();
    void searchSourcesNow();
    void fillSourcePopup(); // also when the source type changes
    const SourceList& sources() const { return sources_; }

    // Main window's boxes.
    void autoZoomToggled(bool enabled);
    void webcamToggled(bool enabled);
    void startCameraPreview();
    void stopCameraPreview();

    // Buttons.
    void toggleRecording();
    void startRecording();
    void beginRecording(const Recorder::Source& source);
    void beginDeviceRecording(const DeviceRecorder::Device& device);
    void chooseInDialog(SourceType type);
    void regionArmProceed();
    void regionArmCancel();
    void stopRecording();
    void stopFromStatusItem() { stopRecording(); }
    void renderCheckVideo();
    void renderStudioVideo();
    void revealFolder();
    void openEditor(const std::filesystem::path& folder);
    std::optional<std::filesystem::path> askForRecordingFolder();

    // Quitting and closing.
    enum class TerminateReply { now, later };
    bool shouldTerminateAfterLastWindowClosed() const;
    TerminateReply shouldTerminate();
    // A click on the program's icon or a second start; the window comes back when idle.
    void handleReopen(bool hasVisibleWindows);

    // State, for the shell and tests.
    bool recordingFlowActive() const { return recordingFlowActive_; }
    bool isRecording() const { return recording_ != nullptr; }
    bool terminationPending() const { return terminationPending_; }
    bool hasCameraPreview() const { return cameraPreview_ != nullptr; }
    const std::optional<std::filesystem::path>& lastFolder() const { return lastFolder_; }
    const std::filesystem::path& recordingsRoot() const { return services_.recordingsRoot; }
    std::optional<DisplayInfo> screenFor(const Recorder::Source& source) const;

private:
    enum class Continue { yes, askedOrRefused };
    // refusedText is asked only on a refusal: saying why may mean probing the devices.
    Continue checkPermission(MediaType type, std::function<std::string()> refusedText,
                             std::function<void()> again);
    Continue checkMicrophone(const std::function<void()>& again);
    void watchStreamErrors(Recording& recording);
    void returnToIdle(const std::string& text);
    void countDownAndStart(std::unique_ptr<Recording> recording,
                           std::optional<DisplayInfo> panelScreen, const char* logCategory);
    void recordingStarted(std::optional<DisplayInfo> panelScreen);
    void startFailed(const Error& error, const char* logCategory);
    void registerStopKeys();
    void unregisterStopKeys();
    void stopCompleted(Result<Recording::Stats> result);
    void tick();
    void writePresetIfWanted(const std::filesystem::path& folder);
    void dropRecording(std::unique_ptr<Recording> recording);
    void screenCastChosen(SourceType type, std::shared_ptr<ScreenCastSession> session);
    void armRegion(const DisplayInfo& display);

    Services services_;
    SourceList sources_;
    bool testRegion_ = false;
    bool recordingFlowActive_ = false;
    bool terminationPending_ = false;
    bool regionArmed_ = false;
    std::optional<DisplayInfo> pendingRegionDisplay_;
    std::optional<std::filesystem::path> lastFolder_;
    std::optional<std::string> streamErrorText_;
    // The session the system's dialog gave for the recording being prepared; handed to it.
    std::shared_ptr<ScreenCastSession> screenCastSession_;
    bool recordingIsScreenCast_ = false;

    std::unique_ptr<Recording> starting_;  // counting down or starting
    std::unique_ptr<Recording> recording_; // running or finishing
    bool stopping_ = false;
    bool stopKeysRegistered_ = false;
    QTimer tickTimer_;
    std::unique_ptr<CameraPreview> cameraPreview_;
};

} // namespace spulwerk
