#include "flow/RecordingFlow.h"

#include "base/Log.h"
#include "flow/FlowTexts.h"
#include "recording/CaptureInfo.h"
#include "recording/PointerTrack.h"
#include "recording/ProjectSettings.h"
#include "recording/RecordingFolder.h"

#include <QPointer>
#include <QSettings>

#include <chrono>

namespace spulwerk {

namespace fs = std::filesystem;

namespace {

constexpr const char* autoZoomKey = "autoZoomsEnabled";
constexpr const char* regionCancelledText = "Ausschnitt-Auswahl abgebrochen.";
constexpr const char* dialogCancelledText = "Auswahl im Dialog des Systems abgebrochen.";
constexpr const char* dialogWaitingText = "W\u00e4hle im Dialog des Systems, was du aufnehmen "
                                          "m\u00f6chtest \u2026";
constexpr const char* chooserMessage =
    "Aufnahmeordner ausw\u00e4hlen (enth\u00e4lt source.mov und pointer.json)";

QSettings userSettings() {
    return QSettings(QStringLiteral("Spulwerk"), QStringLiteral("Spulwerk"));
}

// A recording that never started leaves no empty folder behind.
void removeIfEmpty(const fs::path& folder) {
    std::error_code ignored;
    if (fs::is_directory(folder, ignored) && fs::is_empty(folder, ignored))
        fs::remove(folder, ignored);
}

} // namespace

LaunchOptions parseLaunchOptions(const std::vector<std::string>& arguments) {
    LaunchOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--open-editor") {
            if (i + 1 < arguments.size()) {
                std::error_code error;
                fs::path path = fs::absolute(arguments[i + 1], error);
                options.openEditor = error ? fs::path(arguments[i + 1]) : path;
            }
            break;
        }
    }
    for (const std::string& argument : arguments)
        if (argument == "--test-region")
            options.testRegion = true;
    return options;
}

Result<void> readRecordingFolder(const fs::path& folder) {
    try {
        CaptureInfo::load(folder);
        PointerTrack::load(folder);
    } catch (const std::exception& error) {
        return Error{error.what()};
    }
    return {};
}

namespace {

QString restoreTokenKey(ScreenCastSourceType type) {
    return type == ScreenCastSourceType::window ? QStringLiteral("screenCast/windowRestoreToken")
                                                : QStringLiteral("screenCast/monitorRestoreToken");
}

} // namespace

std::string storedRestoreToken(ScreenCastSourceType type) {
    return userSettings().value(restoreTokenKey(type)).toString().toStdString();
}

void storeRestoreToken(ScreenCastSourceType type, const std::string& token) {
    QSettings settings = userSettings();
    if (token.empty())
        settings.remove(restoreTokenKey(type));
    else
        settings.setValue(restoreTokenKey(type), QString::fromStdString(token));
    settings.sync();
}

DisplayInfo screenCastDisplay(const ScreenCastSession& session) {
    DisplayInfo display;
    display.id = 1;
    display.bounds = Rect{0, 0, double(session.width()), double(session.height())};
    display.primary = true;
    return display;
}

bool storedAutoZoom() {
    return userSettings().value(autoZoomKey, true).toBool();
}

void storeAutoZoom(bool enabled) {
    QSettings settings = userSettings();
    settings.setValue(autoZoomKey, enabled);
    settings.sync();
}

RecordingFlow::RecordingFlow(Services services) : services_(std::move(services)) {
    if (!services_.checkVideo) {
        // Lives with the flow: a check video still running when the flow goes is cancelled.
        auto renderer = std::make_shared<CursorRenderer>();
        services_.checkVideo =
            [renderer](const std::filesystem::path& folder, std::function<void(double)> progress,
                       std::function<void(Result<CursorRenderer::Result>)> done) {
                renderer->render(folder, std::move(progress), std::move(done));
            };
    }
    tickTimer_.setInterval(tickMilliseconds);
    // Also while a menu is open: QTimer fires in every mode of the Qt event loop.
    connect(&tickTimer_, &QTimer::timeout, this, [this] { tick(); });
}

RecordingFlow::~RecordingFlow() {
    unregisterStopKeys();
}

void RecordingFlow::applyLaunchOptions(const LaunchOptions& options) {
    testRegion_ = options.testRegion;
    if (options.openEditor) {
        fs::path folder = *options.openEditor;
        QTimer::singleShot(openEditorDelayMilliseconds, this,
                           [this, folder] { openEditor(folder); });
    }
    if (options.testRegion) {
        QTimer::singleShot(testRegionDelayMilliseconds, this, [this] {
            Log::write("Region", "Testmodus: l\u00f6se Ausschnitt-Fluss aus");
            services_.window->setSourceType(SourceType::region);
            fillSourcePopup();
            startRecording();
        });
    }
}

// Sources ----------------------------------------------------------------------------------

void RecordingFlow::refreshSources() {
    services_.window->setStatusText("Suche Quellen \u2026");
    QTimer::singleShot(0, this, [this] { searchSourcesNow(); });
}

void RecordingFlow::searchSourcesNow() {
    Result<SourceList> found = services_.sources->search();
    if (!found) {
        // Without an X server there is nothing to list; the old lists stay.
        services_.window->setSourceItems({});
        services_.window->setStatusText("Die Quellen konnten nicht gelesen werden: " +
                                        found.error().message);
        Log::write("Permissions", "Quellensuche: " + found.error().message);
        return;
    }
    sources_ = std::move(found).value();
    fillSourcePopup();
}

void RecordingFlow::fillSourcePopup() {
    SourceType type = services_.window->choices().sourceType;
    services_.window->setSourceItems(sourceLabels(sources_, type));
    services_.window->setStatusText(sourceStatusText(sources_, type));
}

// Boxes -------------------------------------------------------------------------------------

void RecordingFlow::autoZoomToggled(bool enabled) {
    storeAutoZoom(enabled);
}

void RecordingFlow::webcamToggled(bool enabled) {
    if (!enabled) {
        stopCameraPreview();
        return;
    }
    switch (services_.permissions->status(MediaType::camera)) {
    case Authorization::granted:
        startCameraPreview();
        return;
    case Authorization::notDetermined: {
        QPointer<RecordingFlow> self(this);
        services_.permissions->request(MediaType::camera, [self](bool granted) {
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, granted] {
                    if (granted) {
                        self->startCameraPreview();
                        return;
                    }
                    self->services_.window->setWebcamChecked(false);
                    self->services_.window->setStatusText("Ohne Kameraberechtigung keine Facecam.");
                },
                Qt::QueuedConnection);
        });
        return;
    }
    case Authorization::denied:
        services_.window->setWebcamChecked(false);
        services_.window->setStatusText(cameraRefusedText(services_.permissions->refusedCamera()));
        return;
    }
}

void RecordingFlow::startCameraPreview() {
    if (cameraPreview_)
        return;
    Result<std::unique_ptr<CameraPreview>> opened =
        services_.cameras
            ? CameraPreview::open(*services_.cameras)
            : Result<std::unique_ptr<CameraPreview>>(Error{CameraPreview::noCameraMessage});
    if (!opened) {
        services_.window->setStatusText(opened.error().message);
        services_.window->setWebcamChecked(false);
        return;
    }
    cameraPreview_ = std::move(opened).value();
    services_.window->setCameraPreview(cameraPreview_->preview());
}

void RecordingFlow::stopCameraPreview() {
    services_.window->setCameraPreview(nullptr);
    cameraPreview_.reset();
}

// Starting ----------------------------------------------------------------------------------

void RecordingFlow::toggleRecording() {
    if (recording_)
        stopRecording();
    else
        startRecording();
}

void RecordingFlow::startRecording() {
    if (recordingFlowActive_ || recording_)
        return; // one flow at a time ("--test-region" may come while one runs)
    Choices choices = services_.window->choices();
    auto within = [&](const auto& list) {
        return choices.sourceIndex >= 0 && static_cast<size_t>(choices.sourceIndex) < list.size();
    };
    auto index = static_cast<size_t>(choices.sourceIndex);
    if (sources_.chosenInDialog && choices.sourceType != SourceType::device) {
        chooseInDialog(choices.sourceType);
        return;
    }
    switch (choices.sourceType) {
    case SourceType::device:
        if (within(sources_.devices))
            beginDeviceRecording(sources_.devices[index]);
        else
            services_.window->setStatusText(
                "Kein Ger\u00e4t ausgew\u00e4hlt \u2013 ein Aufnahmeger\u00e4t per USB "
                "anschlie\u00dfen und \u21bb dr\u00fccken.");
        return;
    case SourceType::window:
        if (within(sources_.windows)) {
            const WindowInfo& window = sources_.windows[index];
            DisplayInfo main =
                sources_.displays.empty() ? DisplayInfo{} : sources_.displays.front();
            beginRecording(Recorder::Source::forWindow(window, main));
        } else {
            services_.window->setStatusText(
                "Kein Fenster ausgew\u00e4hlt - Liste mit \u21bb aktualisieren.");
        }
        return;
    case SourceType::region: {
        if (!within(sources_.displays)) {
            services_.window->setStatusText("Kein Bildschirm ausgew\u00e4hlt.");
            return;
        }
        const DisplayInfo& display = sources_.displays[index];
        if (!services_.overlays->hasScreen(display)) {
            services_.window->setStatusText("Bildschirm nicht gefunden.");
            return;
        }
        armRegion(display);
        return;
    }
    case SourceType::display:
        if (within(sources_.displays))
            beginRecording(Recorder::Source::forDisplay(sources_.displays[index]));
        else
            services_.window->setStatusText("Kein Bildschirm ausgew\u00e4hlt.");
        return;
    }
}

void RecordingFlow::armRegion(const DisplayInfo& display) {
    Log::write("Region", "Fluss gestartet: Fenster weg, App tritt zur\u00fcck");
    recordingFlowActive_ = true;
    pendingRegionDisplay_ = display;
    services_.window->hide();
    services_.overlays->showRegionArmPanel(display);
    regionArmed_ = true; // the panel logs that it is shown
    if (testRegion_)
        QTimer::singleShot(testRegionProceedMilliseconds, this, [this] {
            if (regionArmed_)
                regionArmProceed();
        });
}

// Wayland: the system's dialog chooses the monitor or window before anything else; a region
// is then picked on the chosen monitor.
void RecordingFlow::chooseInDialog(SourceType type) {
    if (!sources_.dialogOffers(type) || !services_.screenCast) {
        services_.window->setStatusText(sourceStatusText(sources_, type));
        return;
    }
    recordingFlowActive_ = true;
    services_.window->setControlsEnabled(false);
    services_.window->setRecordButtonEnabled(false);
    services_.window->setStatusText(dialogWaitingText);
    ScreenCastRequest request;
    request.type =
        type == SourceType::window ? ScreenCastSourceType::window : ScreenCastSourceType::monitor;
    request.restoreToken = storedRestoreToken(request.type);
    QPointer<RecordingFlow> self(this);
    services_.screenCast->open(
        request, [self, type](Result<std::optional<std::shared_ptr<ScreenCastSession>>> opened) {
            if (!self) {
                if (opened && opened.value())
                    (*opened.value())->close();
                return;
            }
            self->services_.window->setControlsEnabled(true);
            self->services_.window->setRecordButtonEnabled(true);
            if (!opened) {
                Log::write("Capture", "Bildschirmfreigabe: " + opened.error().message);
                self->returnToIdle("Start fehlgeschlagen: " + opened.error().message);
                return;
            }
            if (!opened.value()) {
                Log::write("Capture", "Bildschirmfreigabe im Dialog abgebrochen");
                self->returnToIdle(dialogCancelledText);
                return;
            }
            self->screenCastChosen(type, *std::move(opened).value());
        });
}

void RecordingFlow::screenCastChosen(SourceType type, std::shared_ptr<ScreenCastSession> session) {
    storeRestoreToken(session->sourceType(), session->restoreToken());
    const DisplayInfo display = screenCastDisplay(*session);
    screenCastSession_ = std::move(session);
    if (type == SourceType::region) {
        armRegion(display);
        return;
    }
    // A window's stream is recorded like a display of the window's size: the desktop crops it
    // and tells no frame of its own.
    beginRecording(Recorder::Source::forDisplay(display));
}

void RecordingFlow::regionArmProceed() {
    if (!regionArmed_)
        return;
    regionArmed_ = false;
    services_.overlays->closeRegionArmPanel();
    if (!pendingRegionDisplay_)
        return;
    Log::write("Region", "Nutzer bereit, zeige Overlay");
    DisplayInfo display = *pendingRegionDisplay_;
    QPointer<RecordingFlow> self(this);
    services_.overlays->pickRegion(display, [self, display](std::optional<Rect> region) {
        if (!self)
            return;
        if (!region) {
            self->returnToIdle(regionCancelledText);
            return;
        }
        self->services_.window->setStatusText(regionChosenText(region->width, region->height));
        self->beginRecording(Recorder::Source::forRegion(display, *region));
    });
}

void RecordingFlow::regionArmCancel() {
    if (!regionArmed_)
        return;
    regionArmed_ = false;
    services_.overlays->closeRegionArmPanel();
    returnToIdle(regionCancelledText);
}

void RecordingFlow::returnToIdle(const std::string& text) {
    if (screenCastSession_) {
        screenCastSession_->close();
        screenCastSession_.reset();
    }
    recordingFlowActive_ = false;
    services_.window->bringToFront();
    services_.window->setStatusText(text);
}

RecordingFlow::Continue RecordingFlow::checkPermission(MediaType type,
                                                       std::function<std::string()> refusedText,
                                                       std::function<void()> again) {
    if (services_.permissions->status(type) == Authorization::granted)
        return Continue::yes;
    QPointer<RecordingFlow> self(this);
    services_.permissions->request(type, [self, refusedText, again](bool granted) {
        // The answer may come on any thread.
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, granted, refusedText, again] {
                if (granted)
                    again();
                else
                    self->returnToIdle(refusedText());
            },
            Qt::QueuedConnection);
    });
    return Continue::askedOrRefused;
}

void RecordingFlow::beginRecording(const Recorder::Source& source) {
    recordingFlowActive_ = true;
    Choices choices = services_.window->choices();
    auto again = [this, source] {
        beginRecording(source);
    };
    if (choices.microphone && checkMicrophone(again) != Continue::yes)
        return;
    if (choices.webcam &&
        checkPermission(
            MediaType::camera,
            [this] {
                return "Ohne Kamera keine Facecam. " +
                       cameraRefusedText(services_.permissions->refusedCamera()) +
                       " Oder den Haken bei \u201eKamera aufnehmen\u201c entfernen.";
            },
            again) != Continue::yes)
        return;

    fs::path folder =
        services_.recordingsRoot / recordingFolderName(std::chrono::system_clock::now());
    Recorder::Options options;
    options.source = source;
    if (services_.ownPid != 0)
        options.excludedApplications = {services_.ownPid};
    options.fps = choices.fpsIndex == 0 ? 60 : 30;
    options.systemAudio = choices.systemAudio;
    options.microphone = choices.microphone;
    options.webcam = choices.webcam;
    recordingIsScreenCast_ = screenCastSession_ != nullptr;
    std::unique_ptr<Recording> recording =
        screenCastSession_
            ? services_.recordings->screenCast(options, folder, std::move(screenCastSession_))
            : services_.recordings->screen(options, folder);
    screenCastSession_.reset();
    watchStreamErrors(*recording);
    countDownAndStart(std::move(recording), screenFor(source), "Capture");
}

RecordingFlow::Continue RecordingFlow::checkMicrophone(const std::function<void()>& again) {
    return checkPermission(
        MediaType::microphone,
        [] {
            return std::string("Ohne Mikrofonberechtigung geht das nicht. Entweder erlauben oder "
                               "den Haken entfernen.");
        },
        again);
}

// A stream that ends by itself (a lost display, sound server or device) stops the recording;
// its reason stays in the status line above the result.
void RecordingFlow::watchStreamErrors(Recording& recording) {
    QPointer<RecordingFlow> self(this);
    recording.setStreamErrorHandler([self](const Error& error) {
        if (!self)
            return;
        std::string text = "Die Aufnahme wurde vom System beendet: " + error.message;
        self->streamErrorText_ = text;
        self->services_.window->setStatusText(text);
        Log::write("Capture", "Vom System beendet: " + error.message);
        self->stopRecording();
    });
}

void RecordingFlow::beginDeviceRecording(const DeviceRecorder::Device& device) {
    recordingFlowActive_ = true;
    Choices choices = services_.window->choices();
    auto again = [this, device] {
        beginDeviceRecording(device);
    };
    if (choices.microphone && checkMicrophone(again) != Continue::yes)
        return;
    // The device presents itself as a camera.
    if (checkPermission(
            MediaType::camera,
            [this] {
                return "Die Ger\u00e4te-Aufnahme braucht Zugriff auf die Videoger\u00e4te (ein "
                       "Aufnahmeger\u00e4t meldet sich als Kamera). " +
                       cameraRefusedText(services_.permissions->refusedCamera());
            },
            again) != Continue::yes)
        return;
    fs::path folder =
        services_.recordingsRoot / recordingFolderName(std::chrono::system_clock::now());
    // The boxes as they were when the flow began.
    std::unique_ptr<Recording> recording =
        services_.recordings->device(device, choices.microphone, choices.webcam, folder);
    recordingIsScreenCast_ = false; // also after a screen cast
    watchStreamErrors(*recording);
    std::optional<DisplayInfo> primary;
    for (const DisplayInfo& display : sources_.displays)
        if (display.primary)
            primary = display;
    countDownAndStart(std::move(recording), primary, "Device");
}

void RecordingFlow::countDownAndStart(std::unique_ptr<Recording> recording,
                                      std::optional<DisplayInfo> panelScreen,
                                      const char* logCategory) {
    services_.window->setControlsEnabled(false);
    services_.window->setRecordButtonEnabled(false);
    starting_ = std::move(recording);
    streamErrorText_.reset();
    // A screen cast cannot leave our own windows out: the main window goes before the
    // countdown, and the capture begins once the compositor has drawn the screen without the
    // countdown, so that the first picture shows the desktop alone.
    const bool ownWindowsInPicture = recordingIsScreenCast_;
    if (ownWindowsInPicture)
        services_.window->hide();
    QPointer<RecordingFlow> self(this);
    services_.overlays->runCountdown(
        countdownFrom, [self, panelScreen, logCategory, ownWindowsInPicture] {
            if (!self || !self->starting_)
                return;
            self->stopCameraPreview(); // the webcam recorder needs the camera
            self->services_.window->setStatusText("Starte \u2026");
            auto start = [self, panelScreen, logCategory] {
                if (!self || !self->starting_)
                    return;
                self->starting_->start([self, panelScreen, logCategory](Result<void> started) {
                    if (!self)
                        return;
                    if (started)
                        self->recordingStarted(panelScreen);
                    else
                        self->startFailed(started.error(), logCategory);
                });
            };
            if (ownWindowsInPicture)
                QTimer::singleShot(countdownGoneMilliseconds, self.data(), start);
            else
                start();
        });
}

void RecordingFlow::recordingStarted(std::optional<DisplayInfo> panelScreen) {
    recording_ = std::move(starting_);
    stopping_ = false;
    lastFolder_ = recording_->folder();
    services_.window->hide();
    services_.overlays->installStatusItem();
    services_.overlays->setStatusItemTitle("\u23fa " + elapsedText(0));
    // Our own windows cannot be left out of a screen cast: the panel then stays away when the
    // tray item can stop the recording instead.
    if (!recordingIsScreenCast_ || !services_.overlays->statusItemAvailable()) {
        services_.overlays->showRecordingPanel(panelScreen, recording_->webcamPreview());
        services_.overlays->setRecordingPanelText(elapsedText(0));
    }
    tickTimer_.start();
    registerStopKeys();
}

// While a recording runs, its keys stop it like the panel's "Stopp". Keys that cannot be had
// (another program holds them, no shortcut service) are only logged: the tray and the panel
// still stop the recording.
void RecordingFlow::registerStopKeys() {
    if (!services_.shortcut)
        return;
    stopKeysRegistered_ = true;
    QPointer<RecordingFlow> self(this);
    services_.shortcut->registerKeys(
        stopRecordingKeys,
        [self] {
            if (!self || !self->recording_ || self->stopping_)
                return;
            Log::write("Capture", "Stopp \u00fcber die Tasten");
            self->stopFromStatusItem();
        },
        [self](Result<std::string> keys) {
            if (!self || !self->recording_ || self->stopping_)
                return;
            if (!keys) {
                Log::write("Capture",
                           "Ohne Tastenk\u00fcrzel zum Stoppen: " + keys.error().message);
                return;
            }
            Log::write("Capture", "Stopp-Tasten: " + keys.value());
            self->services_.overlays->setStopKeysText(keys.value());
        });
}

void RecordingFlow::unregisterStopKeys() {
    if (!stopKeysRegistered_)
        return;
    stopKeysRegistered_ = false;
    services_.shortcut->unregisterKeys();
}

void RecordingFlow::startFailed(const Error& error, const char* logCategory) {
    std::unique_ptr<Recording> failed = std::move(starting_);
    fs::path folder = failed ? failed->folder() : fs::path();
    dropRecording(std::move(failed));
    if (!folder.empty())
        removeIfEmpty(folder);
    recordingFlowActive_ = false;
    services_.window->setControlsEnabled(true);
    services_.window->setRecordButtonEnabled(true);
    services_.window->bringToFront();
    services_.window->setStatusText("Start fehlgeschlagen: " + error.message);
    Log::write(logCategory, "Start fehlgeschlagen: " + error.message);
}

// Running and stopping ----------------------------------------------------------------------

void RecordingFlow::tick() {
    if (!recording_)
        return;
    Recording::Stats stats = recording_->snapshot();
    if (recording_->kind() == Recording::Kind::device)
        services_.window->setStatusText(deviceRunningStatusText(stats, recording_->deviceName()));
    else
        services_.window->setStatusText(runningStatusText(stats));
    if (stopping_)
        return; // the overlays are gone
    std::string time = elapsedText(stats.duration);
    services_.overlays->setStatusItemTitle("\u23fa " + time);
    services_.overlays->setRecordingPanelText(time);
}

void RecordingFlow::stopRecording() {
    if (!recording_ || stopping_)
        return;
    stopping_ = true;
    tickTimer_.stop();
    unregisterStopKeys();
    services_.overlays->setStopKeysText({});
    services_.overlays->removeStatusItem();
    services_.overlays->removeRecordingPanel();
    services_.window->bringToFront();
    services_.window->setRecordButtonEnabled(false);
    services_.window->setStatusText("Schlie\u00dfe die Datei ab \u2026");
    QPointer<RecordingFlow> self(this);
    recording_->stop([self](Result<Recording::Stats> result) {
        if (self)
            self->stopCompleted(std::move(result));
    });
}

void RecordingFlow::stopCompleted(Result<Recording::Stats> result) {
    std::unique_ptr<Recording> finished = std::move(recording_);
    if (!finished)
        return;
    const Recording::Kind kind = finished->kind();
    const fs::path folder = finished->folder();
    dropRecording(std::move(finished));
    stopping_ = false;
    recordingFlowActive_ = false;
    services_.window->setRecordButtonEnabled(true);
    services_.window->setControlsEnabled(true);
    Choices choices = services_.window->choices();
    if (choices.webcam)
        startCameraPreview();
    if (terminationPending_) {
        services_.desktop->terminate();
        return;
    }
    if (!result) {
        services_.window->setStatusText("Fehler beim Abschlie\u00dfen: " + result.error().message);
        return;
    }
    std::string text = kind == Recording::Kind::device ? deviceResultText(result.value())
                                                       : recordResultText(result.value(), folder);
    // A recording the system ended says so above its result, which would hide the reason.
    if (streamErrorText_)
        text = *streamErrorText_ + "\n" + text;
    services_.window->setStatusText(text);
    if (!choices.autoZoom)
        writePresetIfWanted(folder);
    openEditor(folder);
}

void RecordingFlow::writePresetIfWanted(const fs::path& folder) {
    std::error_code error;
    if (fs::exists(ProjectSettings::fileURL(folder), error))
        return;
    // Never replaces a project.json that appears meanwhile. When it cannot be written the
    // editor starts from the defaults; the log line below still says what we meant.
    ProjectSettings::writePresetIfAbsent(folder);
    Log::write("Editor", "Voreinstellung: Aufnahme ohne automatische Zooms");
}

// The recorder's completion runs inside the recorder; it is destroyed on the next turn, or
// with the flow when that comes first.
void RecordingFlow::dropRecording(std::unique_ptr<Recording> recording) {
    if (!recording)
        return;
    std::shared_ptr<Recording> doomed(std::move(recording));
    QTimer::singleShot(0, this, [doomed] {});
}

// The other buttons ------------------------------------------------------------------------

std::optional<fs::path> RecordingFlow::askForRecordingFolder() {
    fs::path start = lastFolder_ ? lastFolder_->parent_path() : services_.recordingsRoot;
    // Before the first recording the root is not there yet, and a chooser given a missing
    // folder opens wherever the program was started: the nearest folder that exists.
    std::error_code ignored;
    while (!fs::is_directory(start, ignored) && start.has_relative_path())
        start = start.parent_path();
    std::optional<fs::path> chosen = services_.desktop->chooseFolder(chooserMessage, start);
    if (!chosen)
        return std::nullopt;
    if (isRecordingFolder(*chosen))
        return chosen;
    services_.window->setStatusText("In diesem Ordner liegt keine source.mov.");
    return std::nullopt;
}

void RecordingFlow::renderCheckVideo() {
    std::optional<fs::path> folder = askForRecordingFolder();
    if (!folder)
        return;
    services_.window->setControlsEnabled(false);
    services_.window->setRecordButtonEnabled(false);
    services_.window->setProgress(0);
    services_.window->setProgressVisible(true);
    services_.window->setStatusText("Zeichne den Cursor auf das Video \u2026");
    QPointer<RecordingFlow> self(this);
    services_.checkVideo(
        *folder,
        [self](double fraction) {
            if (self)
                self->services_.window->setProgress(fraction);
        },
        [self](Result<CursorRenderer::Result> result) {
            if (!self)
                return;
            MainWindowPort* window = self->services_.window;
            window->setProgressVisible(false);
            window->setControlsEnabled(true);
            window->setRecordButtonEnabled(true);
            if (!result) {
                window->setStatusText("Pr\u00fcfvideo fehlgeschlagen: " + result.error().message);
                Log::write("Render", "Fehler: " + result.error().message);
                return;
            }
            window->setStatusText(CursorRenderer::successText(result.value()));
            if (Result<void> shown = self->services_.desktop->revealFile(result.value().url);
                !shown)
                window->setStatusText(CursorRenderer::successText(result.value()) + "\n" +
                                      shown.error().message);
        });
}

void RecordingFlow::renderStudioVideo() {
    if (std::optional<fs::path> folder = askForRecordingFolder())
        openEditor(*folder);
}

void RecordingFlow::revealFolder() {
    std::error_code ignored;
    fs::create_directories(services_.recordingsRoot, ignored);
    if (Result<void> opened =
            services_.desktop->openFolder(lastFolder_ ? *lastFolder_ : services_.recordingsRoot);
        !opened)
        services_.window->setStatusText(opened.error().message);
}

void RecordingFlow::openEditor(const fs::path& folder) {
    Result<void> opened = services_.editor->show(folder);
    if (opened)
        return;
    services_.window->setStatusText("Editor konnte nicht ge\u00f6ffnet werden: " +
                                    opened.error().message);
    Log::write("Editor", "\u00d6ffnen fehlgeschlagen: " + opened.error().message);
}

// Quitting ----------------------------------------------------------------------------------

bool RecordingFlow::shouldTerminateAfterLastWindowClosed() const {
    if (recording_)
        return false;
    return !recordingFlowActive_;
}

RecordingFlow::TerminateReply RecordingFlow::shouldTerminate() {
    if (!recording_)
        return TerminateReply::now;
    terminationPending_ = true;
    stopRecording();
    return TerminateReply::later;
}

void RecordingFlow::handleReopen(bool hasVisibleWindows) {
    if (recording_ || hasVisibleWindows)
        return;
    services_.window->bringToFront();
}

std::optional<DisplayInfo> RecordingFlow::screenFor(const Recorder::Source& source) const {
    if (source.kind == Recorder::Source::Kind::window)
        return displayOfWindow(sources_, source.window);
    for (const DisplayInfo& display : sources_.displays)
        if (display.id == source.display.id)
            return display;
    return std::nullopt;
}

} // namespace spulwerk
