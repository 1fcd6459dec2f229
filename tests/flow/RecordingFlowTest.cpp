// The recording flow without widgets: real recordings of a private X server through the
// screen recorder, the shell as plain records, and fakes only for refusals and stream errors.
#include "FlowFakes.h"

#include "base/HostClock.h"
#include "base/Log.h"
#include "base/TestFolder.h"
#include "demo/DemoRecording.h"
#include "flow/RecordingFlow.h"
#include "support/FakeCamera.h"
#include "support/XServerFixture.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gmock/gmock.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace spulwerk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A recording whose capture the test ends by itself; everything else answers at once.
class ScriptedRecording final : public Recording {
public:
    explicit ScriptedRecording(fs::path folder) : folder_(std::move(folder)) {}
    Kind kind() const override { return Kind::screen; }
    void start(std::function<void(Result<void>)> completion) override { completion({}); }
    void stop(std::function<void(Result<Stats>)> completion) override {
        ++stops;
        fs::create_directories(folder_);
        completion(Stats{2.5, 150, 4, 9});
    }
    Stats snapshot() const override { return {}; }
    void setStreamErrorHandler(std::function<void(const Error&)> handler) override {
        onStreamError = std::move(handler);
    }
    std::shared_ptr<WebcamPreview> webcamPreview() const override { return nullptr; }
    const fs::path& folder() const override { return folder_; }
    std::string deviceName() const override { return {}; }

    std::function<void(const Error&)> onStreamError;
    int stops = 0;

private:
    fs::path folder_;
};

class ScriptedRecordings final : public RecordingFactory {
public:
    std::unique_ptr<Recording> screen(const Recorder::Options& options,
                                      const fs::path& folder) override {
        lastOptions = options;
        auto recording = std::make_unique<ScriptedRecording>(folder);
        last = recording.get();
        return recording;
    }
    std::unique_ptr<Recording> device(const DeviceRecorder::Device&, bool, bool,
                                      const fs::path& folder) override {
        return std::make_unique<ScriptedRecording>(folder);
    }
    std::unique_ptr<Recording> screenCast(const Recorder::Options& options, const fs::path& folder,
                                          std::shared_ptr<ScreenCastSession> session) override {
        lastSession = std::move(session);
        return screen(options, folder);
    }
    ScriptedRecording* last = nullptr;
    Recorder::Options lastOptions;
    std::shared_ptr<ScreenCastSession> lastSession;
};

// A screen-cast session as the system's dialog hands it over; it captures nothing.
class StubSession final : public ScreenCastSession {
public:
    int width() const override { return 1280; }
    int height() const override { return 720; }
    ScreenCastSourceType sourceType() const override { return type; }
    ScreenCastCursor cursorMode() const override { return ScreenCastCursor::embedded; }
    std::string restoreToken() const override { return token; }
    ScreenCaptureFactory captureFactory() override { return {}; }
    std::unique_ptr<PointerInput> pointerInput() override { return nullptr; }
    std::shared_ptr<CursorSource> cursor() override { return nullptr; }
    void close() override { ++closes; }

    ScreenCastSourceType type = ScreenCastSourceType::monitor;
    std::string token;
    int closes = 0;
};

// The system's dialog: the test answers each open() it was asked for.
class ScriptedDialog final : public ScreenCastService {
public:
    Result<ScreenCastAvailability> availability() override { return offered; }
    void open(const ScreenCastRequest& request, OpenCompletion completion) override {
        requests.push_back(request);
        pending = std::move(completion);
    }
    void answer(Result<std::optional<std::shared_ptr<ScreenCastSession>>> result) {
        ASSERT_TRUE(pending) << "no dialog is open";
        auto completion = std::move(pending);
        pending = nullptr;
        completion(std::move(result));
    }
    std::shared_ptr<StubSession> choose(std::string token) {
        auto session = std::make_shared<StubSession>();
        session->type = requests.back().type;
        session->token = std::move(token);
        answer(std::optional<std::shared_ptr<ScreenCastSession>>(session));
        return session;
    }

    ScreenCastAvailability offered{4, 1, 3};
    std::vector<ScreenCastRequest> requests;
    OpenCompletion pending;
};

class FixedSearch final : public SourceSearch {
public:
    Result<SourceList> search() override { return list; }
    SourceList list;
};

class RecordingFlowTest : public XServerFixture {
protected:
    XServer::Options serverOptions() const override {
        XServer::Options options;
        options.windowManager = false;
        return options;
    }

    void SetUp() override {
        setenv("XDG_STATE_HOME", (scratch.path() / "state").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (scratch.path() / "config").c_str(), 1);
        XServerFixture::SetUp();
        static int argc = 1;
        static char name[] = "spulwerk-flow-test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
        Result<LinuxPlatform> platform = LinuxPlatform::open(display());
        ASSERT_TRUE(platform) << platform.error().message;
        search = std::make_unique<PlatformSourceSearch>(platform.value(), getpid());
        recordings = std::make_unique<PlatformRecordings>(platform.value());
        // Sound needs a server of its own; these tests are about the flow.
        window.current.systemAudio = false;
        window.current.microphone = false;
    }

    void TearDown() override {
        flow.reset();
        XServerFixture::TearDown();
    }

    RecordingFlow& makeFlow(RecordingFactory* factory = nullptr, fs::path root = fs::path()) {
        RecordingFlow::Services services;
        services.window = &window;
        services.overlays = &overlays;
        services.desktop = &desktop;
        services.editor = &editor;
        services.permissions = &permissions;
        services.recordings = factory ? factory : recordings.get();
        services.sources = search.get();
        services.cameras = cameras;
        services.recordingsRoot = root.empty() ? scratch.path() / "Spulwerk" : root;
        services.ownPid = static_cast<uint32_t>(getpid());
        services.shortcut = &shortcut;
        flow = std::make_unique<RecordingFlow>(std::move(services));
        flow->searchSourcesNow();
        return *flow;
    }

    template <typename Predicate> static bool spinUntil(Predicate done, double seconds = 20) {
        double end = hostClockSeconds() + seconds;
        while (!done() && hostClockSeconds() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }
    static void spin(double seconds) {
        spinUntil([] { return false; }, seconds);
    }

    std::string logText() const {
        Log::flush();
        return readText(scratch.path() / "state" / "Spulwerk" / "Spulwerk.log");
    }

    // Record button, countdown, running recorder.
    void startDisplayRecording() {
        flow->toggleRecording();
        EXPECT_EQ(overlays.countdownFrom, 3);
        EXPECT_FALSE(window.controlsEnabled);
        EXPECT_FALSE(window.recordEnabled);
        EXPECT_TRUE(flow->recordingFlowActive());
        EXPECT_FALSE(flow->isRecording()); // counting down
        overlays.finishCountdown();
        ASSERT_TRUE(spinUntil([&] { return flow->isRecording(); }));
    }

    void stopAndFinish() {
        flow->stopFromStatusItem();
        EXPECT_EQ(window.status(), "Schlie\u00dfe die Datei ab \u2026");
        EXPECT_FALSE(window.recordEnabled);
        ASSERT_TRUE(spinUntil([&] { return !flow->isRecording(); }));
    }

    TestFolder scratch;
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<SourceSearch> search;
    std::unique_ptr<RecordingFactory> recordings;
    std::shared_ptr<CameraDevices> cameras;
    FakeWindow window;
    FakeOverlays overlays;
    FakeDesktop desktop;
    FakeEditor editor;
    FakePermissions permissions;
    FakeShortcut shortcut;
    std::unique_ptr<RecordingFlow> flow;
};

TEST_F(RecordingFlowTest, SourceSearchFillsTheListPerType) {
    makeFlow();
    EXPECT_EQ(window.items, std::vector<std::string>{"Bildschirm 1 \u2013 1280\u00d7800 px"});
    EXPECT_EQ(window.status(), "Bereit. 1 Bildschirm(e) gefunden.");
    window.setSourceType(SourceType::device);
    flow->fillSourcePopup();
    EXPECT_TRUE(window.items.empty());
    EXPECT_THAT(window.status(), StartsWith("Kein Ger\u00e4t gefunden."));
    window.setSourceType(SourceType::region);
    flow->fillSourcePopup();
    EXPECT_EQ(window.status(), "Bereit. Nach dem Start ziehst du den Ausschnitt mit der Maus auf.");

    flow->refreshSources();
    EXPECT_EQ(window.status(), "Suche Quellen \u2026");
    spinUntil([&] { return window.status() != "Suche Quellen \u2026"; });
    EXPECT_EQ(window.items.size(), 1u);
}

// The preset rule: only with the automatic-zoom box off, and never over an existing file.
struct PresetCase {
    const char* name;
    bool autoZoom;
    bool projectExists;
    const char* expectedProject; // empty: none
    bool expectLogLine;
    friend void PrintTo(const PresetCase& c, std::ostream* out) { *out << c.name; }
};

class RecordingFlowPresetTest : public RecordingFlowTest,
                                public ::testing::WithParamInterface<PresetCase> {};

TEST_P(RecordingFlowPresetTest, ARecordingEndsInTheEditorWithItsResult) {
    const PresetCase& c = GetParam();
    makeFlow();
    window.current.autoZoom = c.autoZoom;
    startDisplayRecording();
    EXPECT_FALSE(window.visible);
    EXPECT_TRUE(overlays.statusItem);
    EXPECT_TRUE(overlays.panel);
    EXPECT_FALSE(overlays.panelWithWebcam);
    ASSERT_TRUE(overlays.panelDisplay);
    EXPECT_EQ(overlays.panelDisplay->bounds.width, 1280);
    EXPECT_EQ(overlays.statusItemTitle, "\u23fa 0:00");
    const fs::path folder = *flow->lastFolder();
    EXPECT_EQ(folder.parent_path(), scratch.path() / "Spulwerk");
    ASSERT_TRUE(spinUntil([&] { return window.status().starts_with("L\u00e4uft: "); }));
    EXPECT_THAT(window.status(), HasSubstr(" Zeigerereignisse"));
    if (c.projectExists)
        std::ofstream(folder / "project.json") << "{}";
    spin(0.3);

    stopAndFinish();
    EXPECT_FALSE(overlays.statusItem);
    EXPECT_FALSE(overlays.panel);
    EXPECT_TRUE(window.visible);
    EXPECT_TRUE(window.controlsEnabled);
    EXPECT_TRUE(window.recordEnabled);
    EXPECT_FALSE(flow->recordingFlowActive());
    EXPECT_THAT(window.status(), StartsWith("Fertig: "));
    EXPECT_THAT(window.status(), HasSubstr(" Bilder (keine verworfenen Bilder), "));
    EXPECT_THAT(window.status(), HasSubstr("\nOrdner: " + folder.filename().string()));
    EXPECT_EQ(editor.shown, std::vector<fs::path>{folder});

    std::string expected = c.projectExists ? "{}" : c.expectedProject;
    if (expected.empty())
        EXPECT_FALSE(fs::exists(folder / "project.json"));
    else
        EXPECT_EQ(readText(folder / "project.json"), expected);
    EXPECT_EQ(logText().find("[Editor] Voreinstellung: Aufnahme ohne automatische Zooms") !=
                  std::string::npos,
              c.expectLogLine);

    // The folder button now opens the new recording.
    flow->revealFolder();
    EXPECT_EQ(desktop.opened, std::vector<fs::path>{folder});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingFlowPresetTest,
    ::testing::Values(PresetCase{"AutoZoomOn", true, false, "", false},
                      PresetCase{"AutoZoomOff", false, false, "{\"zoomScale\": 1.0}", true},
                      PresetCase{"AutoZoomOffKeepsProject", false, true, "", false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(RecordingFlowTest, QuittingDuringARecordingFinishesItWithoutEditorOrPreset) {
    makeFlow();
    window.current.autoZoom = false;
    EXPECT_EQ(flow->shouldTerminate(), RecordingFlow::TerminateReply::now);
    startDisplayRecording();
    EXPECT_FALSE(flow->shouldTerminateAfterLastWindowClosed());
    spin(0.5);
    EXPECT_EQ(flow->shouldTerminate(), RecordingFlow::TerminateReply::later);
    EXPECT_TRUE(flow->terminationPending());
    EXPECT_EQ(window.status(), "Schlie\u00dfe die Datei ab \u2026");
    ASSERT_TRUE(spinUntil([&] { return desktop.terminations > 0; }));
    spin(0.1);
    EXPECT_EQ(desktop.terminations, 1);
    const fs::path folder = *flow->lastFolder();
    EXPECT_TRUE(fs::exists(folder / "capture.json"));
    EXPECT_TRUE(fs::exists(folder / "pointer.json"));
    EXPECT_TRUE(fs::exists(folder / "source.mov"));
    EXPECT_FALSE(fs::exists(folder / "project.json"));
    EXPECT_TRUE(editor.shown.empty());
}

TEST_F(RecordingFlowTest, TheStopKeysAreHeldWhileARecordingRunsAndStopItLikeThePanel) {
    makeFlow();
    flow->toggleRecording();
    EXPECT_FALSE(shortcut.registered) << "not during the countdown";
    overlays.finishCountdown();
    ASSERT_TRUE(spinUntil([&] { return flow->isRecording(); }));
    ASSERT_TRUE(shortcut.registered);
    EXPECT_EQ(*shortcut.registered, stopRecordingKeys);
    shortcut.answer(std::string("Strg+Umschalt+Alt+S"));
    EXPECT_EQ(overlays.stopKeys, "Strg+Umschalt+Alt+S") << "for the tooltips";
    spin(0.5);

    GlobalShortcut::PressedHandler press = shortcut.pressed;
    press();
    EXPECT_EQ(window.status(), "Schlie\u00dfe die Datei ab \u2026");
    EXPECT_FALSE(shortcut.registered) << "released as the recording stops";
    EXPECT_TRUE(overlays.stopKeys.empty());
    EXPECT_FALSE(overlays.panel);
    press(); // a second press while finishing changes nothing
    ASSERT_TRUE(spinUntil([&] { return !flow->isRecording(); }));
    EXPECT_EQ(editor.shown.size(), 1u);
    EXPECT_THAT(logText(), HasSubstr("[Capture] Stopp \u00fcber die Tasten"));
    EXPECT_EQ(shortcut.registrations, 1);
}

TEST_F(RecordingFlowTest, StopKeysThatCannotBeHadAreLoggedAndThePanelStillStops) {
    makeFlow();
    startDisplayRecording();
    shortcut.answer(Error{"Die Tasten Strg+Umschalt+Alt+S hat schon ein anderes Programm belegt."});
    EXPECT_TRUE(flow->isRecording());
    EXPECT_TRUE(overlays.stopKeys.empty()) << "no tooltip promises keys that do nothing";
    EXPECT_TRUE(overlays.panel);
    spin(0.5); // a recording with pictures, which finishes with the editor
    stopAndFinish();
    EXPECT_EQ(editor.shown.size(), 1u);
    EXPECT_THAT(logText(), HasSubstr("[Capture] Ohne Tastenk\u00fcrzel zum Stoppen: Die Tasten "
                                     "Strg+Umschalt+Alt+S hat schon ein anderes Programm belegt."));
}

TEST_F(RecordingFlowTest, AStartFailureReEnablesEveryControlAndAllowsAFreshAttempt) {
    // The recordings root lies under a regular file, so the recorder cannot create its folder.
    std::ofstream(scratch.path() / "blocker") << "x";
    makeFlow(nullptr, scratch.path() / "blocker" / "Spulwerk");
    flow->toggleRecording();
    overlays.finishCountdown();
    ASSERT_TRUE(spinUntil([&] { return window.status().starts_with("Start fehlgeschlagen: "); }));
    EXPECT_TRUE(window.controlsEnabled);
    EXPECT_TRUE(window.recordEnabled);
    EXPECT_TRUE(window.visible);
    EXPECT_FALSE(flow->recordingFlowActive());
    EXPECT_FALSE(flow->isRecording());
    EXPECT_FALSE(flow->lastFolder());
    EXPECT_THAT(logText(), HasSubstr("[Capture] Start fehlgeschlagen: "));
    flow->toggleRecording();
    EXPECT_TRUE(overlays.countdown) << "a fresh attempt counts down again";
}

TEST_F(RecordingFlowTest, AStreamErrorStopsAndSavesTheRecordingAndKeepsTheReason) {
    ScriptedRecordings scripted;
    makeFlow(&scripted);
    flow->toggleRecording();
    overlays.finishCountdown();
    ASSERT_TRUE(spinUntil([&] { return flow->isRecording(); }));
    ASSERT_TRUE(scripted.last->onStreamError);
    EXPECT_EQ(scripted.lastOptions.excludedApplications,
              std::vector<uint32_t>{static_cast<uint32_t>(getpid())});
    EXPECT_EQ(scripted.lastOptions.fps, 60);
    scripted.last->onStreamError(Error{"Bildschirm weg"});
    ASSERT_TRUE(spinUntil([&] { return !flow->isRecording(); }));
    // (The scripted folder holds no files, so the editor then reports that.)
    EXPECT_THAT(window.statusTexts,
                Contains("Die Aufnahme wurde vom System beendet: Bildschirm weg\n"
                         "Fertig: 2.5 s, 150 Bilder (4 verworfene Bilder), 9 "
                         "Zeigerereignisse\nOrdner: " +
                         flow->lastFolder()->filename().string()));
}

// Each refusal returns to idle with its text; a grant carries on to the countdown without a
// second press.
struct PermissionCase {
    const char* name;
    SourceType type;
    bool webcam;
    MediaType asked;
    bool granted;
    const char* refusedText; // empty: granted
    friend void PrintTo(const PermissionCase& c, std::ostream* out) { *out << c.name; }
};

class RecordingFlowPermissionTest : public RecordingFlowTest,
                                    public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(RecordingFlowPermissionTest, RefusedReturnsToIdleGrantedCountsDown) {
    const PermissionCase& c = GetParam();
    ScriptedRecordings scripted;
    if (c.type == SourceType::device) {
        auto fixed = std::make_unique<FixedSearch>();
        fixed->list.displays = search->search().value().displays;
        fixed->list.devices.emplace_back().name = "Capture Card";
        search = std::move(fixed);
    }
    makeFlow(&scripted);
    window.setSourceType(c.type);
    flow->fillSourcePopup();
    window.current.microphone = c.asked == MediaType::microphone;
    window.current.webcam = c.webcam;
    permissions.statuses[c.asked] = Authorization::notDetermined;
    permissions.answers[c.asked] = c.granted;
    permissions.refused = RefusedCamera{"/dev/video0", "video", false};

    flow->toggleRecording();
    ASSERT_TRUE(spinUntil([&] { return overlays.countdown || !flow->recordingFlowActive(); }));
    EXPECT_EQ(permissions.requests[c.asked], 1);
    if (c.granted) {
        EXPECT_TRUE(overlays.countdown);
        EXPECT_TRUE(flow->recordingFlowActive());
    } else {
        EXPECT_FALSE(overlays.countdown);
        EXPECT_EQ(window.status(), c.refusedText);
        EXPECT_TRUE(window.controlsEnabled);
        EXPECT_TRUE(window.visible);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingFlowPermissionTest,
    ::testing::Values(
        PermissionCase{"MicrophoneRefused", SourceType::display, false, MediaType::microphone,
                       false,
                       "Ohne Mikrofonberechtigung geht das nicht. Entweder erlauben oder den "
                       "Haken entfernen."},
        PermissionCase{"MicrophoneGranted", SourceType::display, false, MediaType::microphone, true,
                       ""},
        PermissionCase{"CameraRefused", SourceType::display, true, MediaType::camera, false,
                       "Ohne Kamera keine Facecam. Die Kamera /dev/video0 l\u00e4sst sich nicht "
                       "\u00f6ffnen: Nur Mitglieder der Gruppe \u201evideo\u201c d\u00fcrfen "
                       "das. Mit \u201esudo usermod -aG video $USER\u201c trittst du ihr bei, "
                       "danach neu anmelden. Oder den Haken bei \u201eKamera aufnehmen\u201c "
                       "entfernen."},
        PermissionCase{"DeviceCameraRefused", SourceType::device, false, MediaType::camera, false,
                       "Die Ger\u00e4te-Aufnahme braucht Zugriff auf die Videoger\u00e4te (ein "
                       "Aufnahmeger\u00e4t meldet sich als Kamera). Die Kamera /dev/video0 "
                       "l\u00e4sst sich nicht \u00f6ffnen: Nur Mitglieder der Gruppe "
                       "\u201evideo\u201c d\u00fcrfen das. Mit \u201esudo usermod -aG video "
                       "$USER\u201c trittst du ihr bei, danach neu anmelden."},
        PermissionCase{"DeviceCameraGranted", SourceType::device, false, MediaType::camera, true,
                       ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(RecordingFlowTest, RegionCancelledInThePanelOrThePickerBringsTheWindowBack) {
    ScriptedRecordings scripted;
    makeFlow(&scripted);
    window.setSourceType(SourceType::region);
    flow->fillSourcePopup();

    flow->toggleRecording();
    EXPECT_FALSE(window.visible);
    ASSERT_TRUE(overlays.armPanel);
    EXPECT_TRUE(flow->recordingFlowActive());
    EXPECT_FALSE(flow->shouldTerminateAfterLastWindowClosed());
    flow->regionArmCancel();
    EXPECT_FALSE(overlays.armPanel);
    EXPECT_TRUE(window.visible);
    EXPECT_FALSE(flow->recordingFlowActive());
    EXPECT_EQ(window.status(), "Ausschnitt-Auswahl abgebrochen.");

    flow->toggleRecording();
    flow->regionArmProceed();
    EXPECT_FALSE(overlays.armPanel);
    ASSERT_TRUE(overlays.picker);
    overlays.picker(std::nullopt);
    EXPECT_TRUE(window.visible);
    EXPECT_FALSE(flow->recordingFlowActive());
    EXPECT_EQ(window.status(), "Ausschnitt-Auswahl abgebrochen.");
    EXPECT_FALSE(overlays.countdown);

    flow->toggleRecording();
    flow->regionArmProceed();
    overlays.picker(Rect{100, 201, 400, 400});
    EXPECT_EQ(window.status(), "Ausschnitt: 400 \u00d7 400 Punkte");
    ASSERT_TRUE(overlays.countdown);
    overlays.finishCountdown();
    ASSERT_TRUE(spinUntil([&] { return flow->isRecording(); }));
    EXPECT_EQ(scripted.lastOptions.source.kind, Recorder::Source::Kind::region);
    EXPECT_EQ(scripted.lastOptions.source.region, (Rect{100, 201, 400, 400}));
    std::string log = logText();
    EXPECT_THAT(log, HasSubstr("[Region] Fluss gestartet: Fenster weg, App tritt zur\u00fcck"));
    EXPECT_THAT(log, HasSubstr("[Region] Nutzer bereit, zeige Overlay"));
}

// Wayland: the system's dialog chooses; the flow asks it first and records what it gave.
class ScreenCastFlowTest : public RecordingFlowTest {
protected:
    void makeWaylandFlow(uint32_t sourceTypes = 1) {
        auto fixed = std::make_unique<FixedSearch>();
        fixed->list.chosenInDialog = true;
        fixed->list.clicksRecorded = false;
        fixed->list.screenCast = ScreenCastAvailability{4, sourceTypes, 3};
        search = std::move(fixed);
        dialog.offered.sourceTypes = sourceTypes;
        makeFlow(&scripted);
        RecordingFlow::Services services;
        // makeFlow made the flow without the dialog; the same services with it.
        services.window = &window;
        services.overlays = &overlays;
        services.desktop = &desktop;
        services.editor = &editor;
        services.permissions = &permissions;
        services.recordings = &scripted;
        services.sources = search.get();
        services.screenCast = &dialog;
        services.recordingsRoot = scratch.path() / "Spulwerk";
        flow = std::make_unique<RecordingFlow>(std::move(services));
        flow->searchSourcesNow();
    }
    ScriptedRecordings scripted;
    ScriptedDialog dialog;
};

TEST_F(ScreenCastFlowTest, TheDialogChoosesTheScreenAndItsTokenIsKeptForTheNextTime) {
    makeWaylandFlow();
    EXPECT_EQ(window.items,
              std::vector<std::string>{"Bildschirm \u2013 Auswahl im Dialog des Systems"});
    EXPECT_THAT(window.status(), HasSubstr("im Dialog des Systems"));
    EXPECT_THAT(window.status(), HasSubstr("Zooms setzt du im Editor von Hand"));

    overlays.trayAvailable = true;
    flow->toggleRecording();
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].type, ScreenCastSourceType::monitor);
    EXPECT_EQ(dialog.requests[0].restoreToken, "");
    EXPECT_FALSE(window.recordEnabled); // no second dialog while one is open
    EXPECT_FALSE(overlays.countdown);
    std::shared_ptr<StubSession> session = dialog.choose("token-1");
    ASSERT_TRUE(overlays.countdown);
    overlays.finishCountdown();
    ASSERT_TRUE(spinUntil([&] { return flow->isRecording(); }));
    EXPECT_EQ(scripted.lastSession, session);
    EXPECT_EQ(scripted.lastOptions.source.kind, Recorder::Source::Kind::display);
    EXPECT_EQ(scripted.lastOptions.source.display.bounds, (Rect{0, 0, 1280, 720}));
    // The panel would be in the recorded picture; the tray item stops the recording instead.
    EXPECT_TRUE(overlays.statusItem);
    EXPECT_FALSE(overlays.panel);
    flow->stopFromStatusItem();
    ASSERT_TRUE(spinUntil([&] { return !flow->isRecording(); }));

    flow->toggleRecording();
    ASSERT_EQ(dialog.requests.size(), 2u);
    EXPECT_EQ(dialog.requests[1].restoreToken, "token-1");
    EXPECT_EQ(storedRestoreToken(ScreenCastSourceType::window), "");
}

TEST_F(ScreenCastFlowTest, WithoutATrayThePanelIsTheStopControlEvenInThePicture) {
    makeWaylandFlow();
    overlays.trayAvailable = false;
    flow->toggleRecording();
    dialog.choose("");
    overlays.finishCountdown();
    ASSERT_TRUE(spinUntil([&] { return flow->isRecording(); }));
    EXPECT_TRUE(overlays.panel);
}

// The screen cast sees every window of ours: none may be on screen when it begins.
TEST_F(ScreenCastFlowTest, TheMainWindowLeavesBeforeTheCountdownAndTheCastBeginsAfterIt) {
    makeWaylandFlow();
    overlays.trayAvailable = true;
    flow->toggleRecording();
    dialog.choose("");
    ASSERT_TRUE(overlays.countdown);
    EXPECT_FALSE(window.visible);
    overlays.finishCountdown();
    EXPECT_FALSE(flow->isRecording()) << "begun while the countdown may still be drawn";
    ASSERT_TRUE(spinUntil([&] { return flow->isRecording(); }));
    EXPECT_FALSE(window.visible);
}

TEST_F(ScreenCastFlowTest, ACancelledOrFailedDialogReturnsToTheWindow) {
    makeWaylandFlow();
    flow->toggleRecording();
    dialog.answer(std::optional<std::shared_ptr<ScreenCastSession>>());
    EXPECT_TRUE(window.visible);
    EXPECT_TRUE(window.recordEnabled);
    EXPECT_TRUE(window.controlsEnabled);
    EXPECT_FALSE(flow->recordingFlowActive());
    EXPECT_FALSE(overlays.countdown);
    EXPECT_EQ(window.status(), "Auswahl im Dialog des Systems abgebrochen.");

    flow->toggleRecording();
    dialog.answer(Error{"Das Portal antwortet nicht."});
    EXPECT_FALSE(flow->recordingFlowActive());
    EXPECT_EQ(window.status(), "Start fehlgeschlagen: Das Portal antwortet nicht.");
}

TEST_F(ScreenCastFlowTest, AWindowTypeTheDesktopDoesNotOfferSaysSoAndOpensNoDialog) {
    makeWaylandFlow(1);
    window.setSourceType(SourceType::window);
    flow->fillSourcePopup();
    EXPECT_TRUE(window.items.empty());
    EXPECT_THAT(window.status(), HasSubstr("keine Fensteraufnahme"));
    flow->toggleRecording();
    EXPECT_TRUE(dialog.requests.empty());
    EXPECT_FALSE(flow->recordingFlowActive());

    makeWaylandFlow(3);
    window.setSourceType(SourceType::window);
    flow->fillSourcePopup();
    EXPECT_EQ(window.items.size(), 1u);
    flow->toggleRecording();
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].type, ScreenCastSourceType::window);
}

TEST_F(ScreenCastFlowTest, ARegionIsPickedOnTheChosenScreenAndACancelClosesTheSession) {
    makeWaylandFlow();
    window.setSourceType(SourceType::region);
    flow->fillSourcePopup();
    flow->toggleRecording();
    std::shared_ptr<StubSession> dropped = dialog.choose("");
    ASSERT_TRUE(overlays.armPanel);
    EXPECT_EQ(overlays.armPanel->bounds, (Rect{0, 0, 1280, 720}));
    flow->regionArmCancel();
    EXPECT_EQ(dropped->closes, 1);
    EXPECT_EQ(window.status(), "Ausschnitt-Auswahl abgebrochen.");

    flow->toggleRecording();
    std::shared_ptr<StubSession> session = dialog.choose("");
    flow->regionArmProceed();
    ASSERT_TRUE(overlays.picker);
    overlays.picker(Rect{100, 50, 640, 360});
    overlays.finishCountdown();
    ASSERT_TRUE(spinUntil([&] { return flow->isRecording(); }));
    EXPECT_EQ(scripted.lastSession, session);
    EXPECT_EQ(scripted.lastOptions.source.kind, Recorder::Source::Kind::region);
    EXPECT_EQ(scripted.lastOptions.source.region, (Rect{100, 50, 640, 360}));
    EXPECT_EQ(session->closes, 0);
}

TEST_F(RecordingFlowTest, TestRegionStartsTheRegionFlowAndProceedsByItself) {
    makeFlow();
    flow->applyLaunchOptions(parseLaunchOptions({"spulwerk", "--test-region"}));
    ASSERT_TRUE(spinUntil([&] { return overlays.armPanel.has_value(); }, 10));
    EXPECT_EQ(window.current.sourceType, SourceType::region);
    ASSERT_TRUE(spinUntil([&] { return static_cast<bool>(overlays.picker); }, 10));
    EXPECT_FALSE(overlays.armPanel);
    EXPECT_THAT(logText(), HasSubstr("[Region] Testmodus: l\u00f6se Ausschnitt-Fluss aus"));
}

TEST_F(RecordingFlowTest, TheEditorEntryReportsAFolderItCannotRead) {
    makeFlow();
    fs::create_directories(scratch.path() / "empty");
    flow->applyLaunchOptions(
        parseLaunchOptions({"spulwerk", "--open-editor", (scratch.path() / "empty").string()}));
    ASSERT_TRUE(spinUntil([&] { return window.status().starts_with("Editor"); }, 10));
    EXPECT_EQ(window.status(),
              "Editor konnte nicht ge\u00f6ffnet werden: capture.json fehlt im Aufnahmeordner");
    EXPECT_THAT(logText(), HasSubstr("[Editor] \u00d6ffnen fehlgeschlagen: capture.json fehlt"));
    EXPECT_TRUE(editor.shown.empty());
}

TEST_F(RecordingFlowTest, TheFolderChooserWantsASourceMovie) {
    makeFlow();
    fs::path folder = scratch.path() / "Spulwerk" / "2025-03-14_09-26-53";
    fs::create_directories(folder);
    desktop.chosen = folder;
    flow->renderStudioVideo();
    EXPECT_EQ(desktop.chooserMessage,
              "Aufnahmeordner ausw\u00e4hlen (enth\u00e4lt source.mov und pointer.json)");
    EXPECT_EQ(desktop.chooserStart, scratch.path() / "Spulwerk");
    EXPECT_EQ(window.status(), "In diesem Ordner liegt keine source.mov.");
    // Before the first recording the root is missing: the chooser opens at its parent.
    fs::remove_all(scratch.path() / "Spulwerk");
    flow->renderStudioVideo();
    EXPECT_EQ(desktop.chooserStart, scratch.path());
    EXPECT_TRUE(editor.shown.empty());

    desktop.chosen.reset();
    window.statusTexts.clear();
    flow->renderCheckVideo();
    EXPECT_TRUE(window.statusTexts.empty()) << "a cancelled chooser changes nothing";
}

TEST_F(RecordingFlowTest, TheCheckVideoShowsProgressThenItsResultOrItsError) {
    makeFlow();
    fs::path folder = scratch.path() / "demo";
    DemoOptions options;
    options.seconds = 1;
    options.width = 320;
    options.height = 180;
    options.fps = 30;
    options.audio = false;
    ASSERT_TRUE(writeDemoRecording(folder, options));
    desktop.chosen = folder;
    flow->renderCheckVideo();
    EXPECT_EQ(window.status(), "Zeichne den Cursor auf das Video \u2026");
    EXPECT_TRUE(window.progressVisible);
    EXPECT_FALSE(window.controlsEnabled);
    EXPECT_FALSE(window.recordEnabled);
    ASSERT_TRUE(spinUntil([&] { return !window.progressVisible; }, 60));
    EXPECT_THAT(window.status(), StartsWith("Pr\u00fcfvideo fertig: 30 Bilder, "));
    EXPECT_EQ(window.progress.back(), 1.0);
    EXPECT_TRUE(window.controlsEnabled);
    EXPECT_TRUE(window.recordEnabled);
    EXPECT_EQ(desktop.revealed, std::vector<fs::path>{folder / "test-output.mov"});
    EXPECT_FALSE(flow->lastFolder()) << "the check video does not change the last folder";

    // source.mov that is no movie.
    fs::path broken = scratch.path() / "broken";
    fs::create_directories(broken);
    std::ofstream(broken / "source.mov") << "no movie";
    desktop.chosen = broken;
    flow->renderCheckVideo();
    ASSERT_TRUE(spinUntil([&] { return !window.progressVisible; }, 60));
    EXPECT_THAT(window.status(), StartsWith("Pr\u00fcfvideo fehlgeschlagen: "));
    EXPECT_THAT(logText(), HasSubstr("[Render] Fehler: "));
    EXPECT_EQ(desktop.revealed.size(), 1u);
}

TEST_F(RecordingFlowTest, TheFolderButtonCreatesTheRootBeforeAnyRecording) {
    makeFlow();
    flow->revealFolder();
    EXPECT_TRUE(fs::is_directory(scratch.path() / "Spulwerk"));
    EXPECT_EQ(desktop.opened, std::vector<fs::path>{scratch.path() / "Spulwerk"});

    // Without a file browser the status line says so and where the folder is.
    window.setStatusText("Bereit.");
    desktop.noFileManager = true;
    flow->revealFolder();
    EXPECT_EQ(window.status(), "Kein Dateimanager: " + (scratch.path() / "Spulwerk").string());
}

TEST_F(RecordingFlowTest, ClosingTheWindowQuitsOnlyWhenIdle) {
    ScriptedRecordings scripted;
    makeFlow(&scripted);
    EXPECT_TRUE(flow->shouldTerminateAfterLastWindowClosed());
    window.visible = false;
    flow->handleReopen(false);
    EXPECT_TRUE(window.visible) << "a reopen while idle brings the window back";
    flow->toggleRecording();
    EXPECT_FALSE(flow->shouldTerminateAfterLastWindowClosed()) << "counting down";
    overlays.finishCountdown();
    ASSERT_TRUE(spinUntil([&] { return flow->isRecording(); }));
    EXPECT_FALSE(flow->shouldTerminateAfterLastWindowClosed());
    flow->handleReopen(false);
    EXPECT_FALSE(window.visible) << "the hidden window stays hidden while recording";
}

TEST_F(RecordingFlowTest, TheAutoZoomChoiceIsRemembered) {
    EXPECT_TRUE(storedAutoZoom());
    makeFlow();
    flow->autoZoomToggled(false);
    EXPECT_FALSE(storedAutoZoom());
    flow->autoZoomToggled(true);
    EXPECT_TRUE(storedAutoZoom());
}

// The preview under the webcam box, on a camera the test drives.
TEST_F(RecordingFlowTest, TheWebcamBoxRunsOnePreviewOrSaysWhyNot) {
    auto fakeCameras = std::make_shared<FakeCameraDevices>();
    cameras = fakeCameras;
    makeFlow();
    window.current.webcam = true;
    flow->webcamToggled(true);
    EXPECT_EQ(window.status(), "Es wurde keine Kamera gefunden.");
    EXPECT_FALSE(window.current.webcam);
    EXPECT_FALSE(window.preview);

    CameraDeviceInfo info;
    info.path = "/dev/video0";
    info.name = "Webcam";
    std::shared_ptr<FakeCameraFeed> feed = fakeCameras->add(info, {1280, 720});
    window.current.webcam = true;
    flow->webcamToggled(true);
    ASSERT_TRUE(window.preview);
    std::shared_ptr<WebcamPreview> first = window.preview;
    flow->webcamToggled(true);
    EXPECT_EQ(window.preview, first) << "a second switch-on keeps the one preview";
    ASSERT_TRUE(spinUntil([&] { return feed->isRunning(); }, 5));
    EXPECT_EQ(feed->startCount(), 1);
    flow->webcamToggled(false);
    EXPECT_FALSE(window.preview);
    EXPECT_FALSE(feed->isRunning());

    fakeCameras->setAuthorization(CameraAuthorization::denied);
    makeFlow();
    permissions.statuses[MediaType::camera] = Authorization::denied;
    window.current.webcam = true;
    flow->webcamToggled(true);
    EXPECT_FALSE(window.current.webcam);
    EXPECT_EQ(window.status(),
              "Die Kamera l\u00e4sst sich nicht \u00f6ffnen: Spulwerk hat keine Rechte an "
              "ihrem Ger\u00e4t in /dev.");
}

TEST_F(RecordingFlowTest, TheCameraOfTheDesktopIsDeniedWhenItsNodeCannotBeOpened) {
    auto fakeCameras = std::make_shared<FakeCameraDevices>();
    PlatformPermissions platform(fakeCameras);
    EXPECT_EQ(platform.status(MediaType::microphone), Authorization::granted);
    EXPECT_EQ(platform.status(MediaType::camera), Authorization::granted);
    fakeCameras->setAuthorization(CameraAuthorization::denied);
    EXPECT_EQ(platform.status(MediaType::camera), Authorization::denied);
    bool answer = true;
    platform.request(MediaType::camera, [&](bool granted) { answer = granted; });
    EXPECT_FALSE(answer);
}

} // namespace
} // namespace spulwerk::test
