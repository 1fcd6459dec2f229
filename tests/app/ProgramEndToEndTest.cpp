// spulwerk as a user runs it, on a private Xvfb with openbox and a private sound server: the
// region flow by "--test-region", a region dragged with XTest, clicks while recording, the
// panel's "Stopp", the stop keys, and quitting with Ctrl+Q while a recording runs.
#include "app/overlays/OverlayLayout.h"
#include "recording/CaptureInfo.h"
#include "recording/PointerTrack.h"
#include "support/PulseServerFixture.h"
#include "support/TestWindow.h"
#include "support/XServerFixture.h"

#include <gmock/gmock.h>

#include <sys/wait.h>

#include <fstream>
#include <sstream>

namespace spulwerk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class ProgramEndToEndTest : public XServerFixture {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(pulse.start(&why)) << why; // also points HOME and XDG_* at its folder
        XServerFixture::SetUp();
        home = std::getenv("HOME");
        logFile = fs::path(std::getenv("XDG_STATE_HOME")) / "Spulwerk" / "Spulwerk.log";
        root = home / "Videos" / "Spulwerk";
        connection = std::make_unique<TestDisplay>();
    }
    void TearDown() override {
        program.reset();
        connection.reset();
        XServerFixture::TearDown();
        pulse.stop();
    }

    void start() {
        program = std::make_unique<ChildProcess>(
            std::vector<std::string>{SPULWERK_PROGRAM, "--test-region"}, false);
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

    // Waits for the picker and drags (100, 100) → (500, 400); the recording then starts.
    fs::path dragRegionAndWaitForRecording() {
        EXPECT_TRUE(waitForLog("[Region] Overlay angezeigt")) << log();
        input().movePointer(100, 100);
        input().button(1, true);
        for (int step = 1; step <= 10; ++step)
            input().movePointer(100 + 40 * step, 100 + 30 * step);
        input().button(1, false);
        EXPECT_TRUE(waitForLog("[Capture] gestartet: ")) << log();
        fs::path folder;
        for (const auto& entry : fs::directory_iterator(root))
            folder = entry.path();
        return folder;
    }

    bool waitForExit(double seconds) {
        return waitFor([&] { return !program->running(); }, seconds);
    }

    PulseServer pulse;
    std::unique_ptr<ChildProcess> program;
    fs::path home;
    fs::path logFile;
    fs::path root;
    std::unique_ptr<TestDisplay> connection; // after the server is up
    TestDisplay& input() { return *connection; }
};

TEST_F(ProgramEndToEndTest, ARegionRecordingStoppedInThePanelOpensTheEditor) {
    // A window under the region whose picture changes with each click.
    TestWindow below("Ziel", "Target", 0x3366cc, 0xcc6633, 150, 150, 300, 200);
    start();
    fs::path folder = dragRegionAndWaitForRecording();
    ASSERT_FALSE(folder.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    input().click(300, 250);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    input().click(320, 260);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    // The panel's "Stopp", where the panel lays it out on this 1280 × 800 screen.
    auto panel = OverlayLayout::RecordingPanel::forWebcam(false);
    QPoint stop = panel.position(QRect(0, 0, 1280, 800)) + panel.stopButton.center();
    input().click(stop.x(), stop.y());
    ASSERT_TRUE(waitForLog("[Editor] Editor ge\u00f6ffnet: " + folder.string())) << log();

    CaptureInfo info = CaptureInfo::load(folder);
    EXPECT_EQ(info.sourceKind, "region");
    EXPECT_EQ(info.contentX, 100);
    EXPECT_EQ(info.contentY, 100);
    EXPECT_EQ(info.contentWidth, 400);
    EXPECT_EQ(info.contentHeight, 300);
    EXPECT_GE(info.framesWritten, 3) << "the first picture and one per click";
    EXPECT_GT(fs::file_size(folder / "source.mov"), 1000u);
    PointerTrack track = PointerTrack::load(folder);
    int presses = 0;
    for (const PointerSample& sample : track.events)
        if (sample.kind == PointerKind::down)
            ++presses;
    EXPECT_GE(presses, 2) << "the two clicks inside the region";
    EXPECT_TRUE(program->running()) << "the program goes on after the recording";
}

// The stop keys reach the program while another window has the keyboard.
TEST_F(ProgramEndToEndTest, TheStopKeysEndARecordingWhileAnotherWindowHasTheFocus) {
    TestWindow other("Editor", "Other", 0x336633, 0x663333, 600, 450, 300, 200);
    start();
    fs::path folder = dragRegionAndWaitForRecording();
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(waitForLog("[Capture] Stopp-Tasten: Strg+Umschalt+Alt+S")) << log();
    input().click(750, 550); // the other program's window takes the focus
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    std::string command = "DISPLAY=" + display() + " xdotool key ctrl+shift+alt+s";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(waitForLog("[Editor] Editor ge\u00f6ffnet: " + folder.string())) << log();
    EXPECT_THAT(log(), HasSubstr("[Capture] Stopp \u00fcber die Tasten"));
    EXPECT_TRUE(fs::exists(folder / "capture.json"));
    EXPECT_TRUE(program->running());
}

TEST_F(ProgramEndToEndTest, CtrlQDuringARecordingFinishesItAndQuitsWithoutPreset) {
    // With automatic zooms off a finished recording would get the preset.
    fs::create_directories(home / ".config" / "Spulwerk");
    std::ofstream(home / ".config" / "Spulwerk" / "Spulwerk.conf")
        << "[General]\nautoZoomsEnabled=false\n";
    start();
    fs::path folder = dragRegionAndWaitForRecording();
    ASSERT_FALSE(folder.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Only the panel is ours on screen now, and it never takes the focus: the keys go to it.
    std::string command = "DISPLAY=" + display() +
                          " sh -c 'for w in $(xdotool search --onlyvisible --pid " +
                          std::to_string(program->pid()) +
                          "); do xdotool key --window $w ctrl+q; done 2>/dev/null; true'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(waitForExit(20)) << log();
    EXPECT_TRUE(fs::exists(folder / "capture.json"));
    EXPECT_TRUE(fs::exists(folder / "pointer.json"));
    EXPECT_TRUE(fs::exists(folder / "source.mov"));
    EXPECT_FALSE(fs::exists(folder / "project.json"));
    EXPECT_THAT(log(), ::testing::Not(HasSubstr("[Editor]")));
}

} // namespace
} // namespace spulwerk::test
