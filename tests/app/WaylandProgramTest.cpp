// spulwerk as a user of a Wayland desktop runs it, on the headless sway desktop with its
// screen-cast portal: the record button's key opens the system's dialog, the recording starts
// after the countdown, the panel's "Stopp" (clicked through the compositor's virtual pointer)
// opens the editor; a closed dialog brings the main window back.
//
// SPULWERK_TEST_SCREENSHOTS=FOLDER keeps the screenshots taken on the way in FOLDER.
#include "app/overlays/OverlayLayout.h"
#include "graphics/Png.h"
#include "media/VideoReader.h"
#include "recording/CaptureInfo.h"
#include "support/WaylandDesktopFixture.h"
#include "support/WaylandPointer.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

namespace spulwerk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Whether two 0x00RRGGBB colours differ by no more than the encoder's error in any channel.
bool near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 12)
            return false;
    return true;
}

uint32_t rgbAt(BgraConstView view, int x, int y) {
    return view.pixels(y)[x] & 0xffffffu;
}

class WaylandProgramTest : public WaylandDesktopFixture {
protected:
    void SetUp() override {
        WaylandDesktopFixture::SetUp();
        home = std::getenv("HOME");
        logFile = fs::path(std::getenv("XDG_STATE_HOME")) / "Spulwerk" / "Spulwerk.log";
        root = home / "Videos" / "Spulwerk";
        // A microphone, as a user's desktop has one; pipewire-pulse makes it the default.
        ASSERT_EQ(std::system("pactl load-module module-null-sink sink_name=mic "
                              "media.class=Audio/Source/Virtual >/dev/null"),
                  0);
        // The pointer exists before the program starts, as a user's mouse does.
        pointer = std::make_unique<WaylandPointer>(desktop());
        counter = desktop().startCounterClient(10);
        // Tiled over the whole output instead of full screen: sway shows no floating window
        // above a full-screen one.
        ASSERT_EQ(desktop().swaymsg({"[app_id=spulwerk-counter]", "fullscreen", "disable"}), 0);
    }
    void TearDown() override {
        program.reset();
        counter.reset();
        pointer.reset();
        WaylandDesktopFixture::TearDown();
    }

    void start(const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv{SPULWERK_PROGRAM};
        argv.insert(argv.end(), options.begin(), options.end());
        program = std::make_unique<ChildProcess>(
            argv, false, std::vector<std::string>{"QT_QPA_PLATFORM=wayland"},
            desktop().folder() + "/program.log");
    }

    std::string log() const {
        std::ifstream in(logFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool waitForLog(const std::string& line, double seconds = 20) {
        return waitFor([&] { return log().find(line) != std::string::npos; }, seconds);
    }

    // The visible window of the program of `size` (any size when empty), as sway places it.
    std::optional<QRect> windowOnScreen(QSize size = {}) {
        ChildProcess swaymsg({"swaymsg", "-s", desktop().swaySocket(), "-r", "-t", "get_tree"},
                             true);
        const auto tree = nlohmann::json::parse(swaymsg.readAll(10), nullptr, false);
        std::optional<QRect> found;
        std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
            if (!node.is_object())
                return;
            if (node.value("pid", 0) == program->pid() && node.value("visible", false)) {
                const auto& r = node["rect"];
                QRect rect(r["x"].get<int>(), r["y"].get<int>(), r["width"].get<int>(),
                           r["height"].get<int>());
                if (size.isEmpty() || rect.size() == size)
                    found = rect;
            }
            for (const char* children : {"nodes", "floating_nodes"})
                if (node.contains(children))
                    for (const auto& child : node[children])
                        walk(child);
        };
        walk(tree);
        return found;
    }
    std::optional<QRect> waitForWindow(QSize size = {}, double seconds = 20) {
        std::optional<QRect> rect;
        waitFor(
            [&] {
                rect = windowOnScreen(size);
                return rect.has_value();
            },
            seconds);
        return rect;
    }

    // The desktop as the user sees it now.
    BgraImage screenshot(const std::string& name) {
        const fs::path file = fs::path(desktop().folder()) / (name + ".png");
        ChildProcess grim({"grim", file.string()}, false);
        EXPECT_TRUE(grim.wait(10) && grim.exitStatus() == 0) << "grim failed";
        if (const char* keep = std::getenv("SPULWERK_TEST_SCREENSHOTS")) {
            fs::create_directories(keep);
            fs::copy_file(file, fs::path(keep) / file.filename(),
                          fs::copy_options::overwrite_existing);
        }
        Result<BgraImage> image = readPng(file, PngLimits{8192, 8192, 256u << 20});
        EXPECT_TRUE(image) << image.error().message;
        return image ? std::move(image).value() : BgraImage{};
    }

    // A key typed into the focused window ("Return" presses the record button). wtype's
    // keyboard is new to the program each time: a key typed at once comes before the program
    // has bound it.
    void pressKey(const std::string& key) {
        ChildProcess wtype({"wtype", "-s", "300", "-k", key}, false);
        ASSERT_TRUE(wtype.wait(10) && wtype.exitStatus() == 0) << "wtype failed";
    }
    void pressReturn() { pressKey("Return"); }

    fs::path newestFolder() const {
        fs::path folder;
        if (fs::exists(root))
            for (const auto& entry : fs::directory_iterator(root))
                folder = std::max(folder, entry.path());
        return folder;
    }

    fs::path home;
    fs::path logFile;
    fs::path root;
    std::unique_ptr<WaylandPointer> pointer;
    std::unique_ptr<ChildProcess> counter;
    std::unique_ptr<ChildProcess> program;
};

TEST_F(WaylandProgramTest, ARecordingThroughTheSystemsDialogStoppedInThePanelOpensTheEditor) {
    desktop().chooseOutput("HEADLESS-1");
    start();
    const std::optional<QRect> mainWindow = waitForWindow();
    ASSERT_TRUE(mainWindow) << log();
    ASSERT_TRUE(waitForLog("Den Bildschirm w\u00e4hlst du nach \u201eAufnahme starten\u201c im "
                           "Dialog des Systems"))
        << log();
    {
        const BgraImage shown = screenshot("main-window");
        const QPoint centre = mainWindow->center();
        EXPECT_FALSE(near(rgbAt(shown.view(), centre.x(), centre.y()),
                          counterBackgroundAt(centre.x(), centre.y())))
            << "the main window is not on screen";
    }

    pressReturn();
    ASSERT_TRUE(waitForLog("[Capture] Bildschirmfreigabe: Knoten ")) << log();
    ASSERT_TRUE(waitForLog("[Capture] gestartet: 1920\u00d71080")) << log();
    const fs::path folder = newestFolder();
    ASSERT_FALSE(folder.empty());

    // Nor stop keys: the desktop's portal has no GlobalShortcuts, as Debian 12's portals.
    EXPECT_TRUE(waitForLog("[Capture] Ohne Tastenk\u00fcrzel zum Stoppen: Dieser Desktop bietet "
                           "keine globalen Tastenk\u00fcrzel an"))
        << log();
    // No tray on this desktop: the panel is the stop control, where sway put it.
    const auto layout = OverlayLayout::RecordingPanel::forWebcam(false);
    const std::optional<QRect> panel = waitForWindow(layout.size, 10);
    ASSERT_TRUE(panel) << log();
    EXPECT_TRUE(QRect(0, 0, desktop().width(), desktop().height()).contains(*panel));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    {
        // Its rounded corners show the desktop, its middle the dark fill.
        const BgraImage shown = screenshot("recording");
        const QPoint corner = panel->topLeft() + QPoint(1, 1);
        EXPECT_TRUE(near(rgbAt(shown.view(), corner.x(), corner.y()),
                         counterBackgroundAt(corner.x(), corner.y())))
            << "the panel's corner is not clear";
        const QPoint middle = panel->topLeft() + layout.time.center() + QPoint(20, 0);
        EXPECT_FALSE(near(rgbAt(shown.view(), middle.x(), middle.y()),
                          counterBackgroundAt(middle.x(), middle.y())));
    }
    const QPoint stop = panel->topLeft() + layout.stopButton.center();
    pointer->click(stop.x(), stop.y());
    ASSERT_TRUE(waitForLog("[Editor] Editor ge\u00f6ffnet: " + folder.string(), 30)) << log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    screenshot("editor");

    const CaptureInfo info = CaptureInfo::load(folder);
    EXPECT_EQ(info.sourceKind, "display");
    EXPECT_EQ(info.cursorMode, "embedded");
    EXPECT_EQ(info.pixelWidth, 1920);
    EXPECT_GE(info.framesWritten, 10);
    EXPECT_TRUE(info.microphone);

    // The desktop's picture from the first frame on: neither the main window nor the
    // countdown, which a screen cast cannot leave out, are in it.
    auto reader = VideoReader::open(folder / "source.mov");
    ASSERT_TRUE(reader) << reader.error().message;
    auto first = reader.value()->copyNextFrame();
    ASSERT_TRUE(first);
    const BgraConstView view = first->image->view();
    const auto countdown = QRect(OverlayLayout::Countdown::position(QRect(0, 0, 1920, 1080)),
                                 OverlayLayout::Countdown::size);
    for (QPoint at : {mainWindow->topLeft() + QPoint(40, 60), mainWindow->center(),
                      countdown.topLeft() + QPoint(30, 30), countdown.center() + QPoint(0, -60)})
        EXPECT_TRUE(near(rgbAt(view, at.x(), at.y()), counterBackgroundAt(at.x(), at.y())))
            << "the first frame shows our own window at " << at.x() << ", " << at.y();
    EXPECT_TRUE(program->running());
}

TEST_F(WaylandProgramTest, ARegionDraggedOnTheChosenScreenIsRecordedFromThere) {
    desktop().chooseOutput("HEADLESS-1");
    start({"--test-region"}); // the region flow begins by itself, past the ready panel
    ASSERT_TRUE(waitForLog("[Region] Overlay angezeigt: sichtbar=true, Schirm=1920\u00d71080", 30))
        << log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        // The picker covers the whole screen, corners included.
        const BgraImage picker = screenshot("region-picker");
        for (QPoint at : {QPoint(10, 10), QPoint(1910, 10), QPoint(10, 900), QPoint(1910, 1070)})
            EXPECT_FALSE(
                near(rgbAt(picker.view(), at.x(), at.y()), counterBackgroundAt(at.x(), at.y())))
                << "the desktop shows at " << at.x() << ", " << at.y();
    }
    // No program may grab the keyboard on Wayland: Escape reaches the picker as the window
    // the compositor gave the focus.
    pressKey("Escape");
    ASSERT_TRUE(waitForLog("[Fenster] Statuszeile: Ausschnitt-Auswahl abgebrochen.")) << log();
    ASSERT_TRUE(waitForWindow()) << "the main window is not back";
    const size_t shown = log().rfind("[Region] Overlay angezeigt");
    pressKey("Return"); // the dialog remembers the screen now
    ASSERT_TRUE(waitFor([&] { return log().rfind("[Region] Overlay angezeigt") != shown; }, 20))
        << log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pointer->drag(400, 300, 900, 700);
    ASSERT_TRUE(waitForLog("[Capture] gestartet: 500\u00d7400")) << log();
    const fs::path folder = newestFolder();
    const auto layout = OverlayLayout::RecordingPanel::forWebcam(false);
    const std::optional<QRect> panel = waitForWindow(layout.size, 10);
    ASSERT_TRUE(panel) << log();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const QPoint stop = panel->topLeft() + layout.stopButton.center();
    pointer->click(stop.x(), stop.y());
    ASSERT_TRUE(waitForLog("[Editor] Editor ge\u00f6ffnet: " + folder.string(), 30)) << log();

    const CaptureInfo info = CaptureInfo::load(folder);
    EXPECT_EQ(info.sourceKind, "region");
    EXPECT_EQ(info.contentX, 400);
    EXPECT_EQ(info.contentY, 300);
    EXPECT_EQ(info.contentWidth, 500);
    EXPECT_EQ(info.contentHeight, 400);
    auto reader = VideoReader::open(folder / "source.mov");
    ASSERT_TRUE(reader) << reader.error().message;
    auto first = reader.value()->copyNextFrame();
    ASSERT_TRUE(first);
    // The background tells where each pixel came from: the region's corner is (400, 300).
    for (QPoint at : {QPoint(8, 8), QPoint(300, 100), QPoint(100, 350)})
        EXPECT_TRUE(near(rgbAt(first->image->view(), at.x(), at.y()),
                         counterBackgroundAt(400 + at.x(), 300 + at.y())))
            << "at " << at.x() << ", " << at.y() << " of the region";
}

// The portal tells the size of the chosen screen, not its place: the picker finds it by its
// size among the desktop's screens.
TEST_F(WaylandProgramTest, TheRegionIsPickedOnTheScreenChosenInTheDialog) {
    ASSERT_EQ(desktop().swaymsg({"create_output"}), 0);
    ASSERT_EQ(desktop().swaymsg(
                  {"output", "HEADLESS-2", "mode", "1280x720@60Hz", "position", "1920", "0"}),
              0);
    desktop().chooseOutput("HEADLESS-2");
    WaylandPointer acrossBoth(desktop().waylandDisplay(), 1920 + 1280, 1080);
    start({"--test-region"});
    ASSERT_TRUE(waitForLog("[Region] Overlay angezeigt: sichtbar=true, Schirm=1280\u00d7720", 30))
        << log();
    const std::optional<QRect> picker = waitForWindow(QSize(1280, 720), 10);
    ASSERT_TRUE(picker) << "the picker is not on the chosen screen";
    EXPECT_EQ(picker->topLeft(), QPoint(1920, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    acrossBoth.drag(1920 + 100, 100, 1920 + 600, 500);
    ASSERT_TRUE(waitForLog("[Capture] gestartet: 500\u00d7400")) << log();
    const fs::path folder = newestFolder();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    program.reset(); // ends the recording as the session's end would
    const CaptureInfo info = CaptureInfo::load(folder);
    EXPECT_EQ(info.contentX, 100);
    EXPECT_EQ(info.contentY, 100);
    EXPECT_EQ(info.displayWidth, 1280);
}

// On a screen scaled by two the picker counts in points and the stream in pixels: the region
// is cut where it was dragged, at twice its size in points.
TEST_F(WaylandProgramTest, OnAScaledScreenTheRegionIsCutInPixels) {
    ASSERT_EQ(desktop().swaymsg({"output", "HEADLESS-1", "scale", "2"}), 0);
    WaylandPointer inPoints(desktop().waylandDisplay(), 960, 540);
    start({"--test-region"});
    ASSERT_TRUE(waitForLog("[Region] Overlay angezeigt: sichtbar=true, Schirm=960\u00d7540", 30))
        << log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    inPoints.drag(100, 100, 300, 250);
    ASSERT_TRUE(waitForLog("[Capture] gestartet: 400\u00d7300")) << log();
    const fs::path folder = newestFolder();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    program.reset(); // ends the recording as the session's end would
    const CaptureInfo info = CaptureInfo::load(folder);
    EXPECT_EQ(info.displayWidth, 1920);
    EXPECT_EQ(info.contentX, 200);
    EXPECT_EQ(info.contentY, 200);
    EXPECT_EQ(info.contentWidth, 400);
    EXPECT_EQ(info.contentHeight, 300);
}

TEST_F(WaylandProgramTest, AClosedDialogBringsTheMainWindowBackWithItsReason) {
    desktop().cancelChooser();
    start();
    ASSERT_TRUE(waitForWindow()) << log();
    ASSERT_TRUE(waitForLog("Statuszeile: Bereit.")) << log();
    pressReturn();
    ASSERT_TRUE(waitForLog("[Fenster] Statuszeile: Auswahl im Dialog des Systems abgebrochen."))
        << log();
    const std::optional<QRect> mainWindow = waitForWindow();
    ASSERT_TRUE(mainWindow) << "the main window is not back";
    screenshot("dialog-closed");
    EXPECT_THAT(log(), ::testing::Not(HasSubstr("[Capture] gestartet")));
    EXPECT_FALSE(fs::exists(root) && !fs::is_empty(root)) << "a folder for no recording";

    // The window takes the key again: the next try opens the dialog again.
    desktop().chooseOutput("HEADLESS-1");
    pressReturn();
    EXPECT_TRUE(waitForLog("[Capture] Bildschirmfreigabe: Knoten ")) << log();
}

} // namespace
} // namespace spulwerk::test
