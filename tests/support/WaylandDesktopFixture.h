// A private headless Wayland desktop for tests, with the screen-cast portal, PipeWire and a
// PulseAudio server on PipeWire: what a user of a wlroots desktop has, without a GPU or a person.
//
// What runs (every process ended and reaped when the desktop is dropped, also after a failed
// assertion; each desktop has folders of its own, so tests run side by side):
// - sway (as the user nobody when the tests run as root, which it refuses) with its own
//   runtime folder: headless pixman backend, one output HEADLESS-1 of the asked size at 60 Hz,
//   no borders, Xwayland only when asked for;
// - as the calling user, in a second runtime folder: a private session bus (no activation but
//   the permission store), pipewire, wireplumber, pipewire-pulse, xdg-desktop-portal-wlr (with
//   the shared-memory workaround library preloaded) and xdg-desktop-portal.
// The portal's dialog is the "simple" chooser: it prints what chooseOutput() wrote, and
// nothing after cancelChooser(), which the portal takes as a cancelled dialog.
//
// The program spulwerk_wayland_desktop (build/tests) starts the same desktop and prints its
// client environment as shell lines, for benchmarks and trying things by hand.
//
// Use: derive from WaylandDesktopFixture (it points this process's environment at the desktop
// in SetUp), or hold a WaylandDesktop and pass clientEnvironment() to the programs started.
// The counter client (counterClientPath()) fills the output with a picture whose frame counter
// (demo/FrameCounterBand.h) advances at the rate it is given and whose background tells every
// pixel's position (counterBackgroundAt()), so that crops and frame order can be checked:
//
//     class MyTest : public spulwerk::test::WaylandDesktopFixture {};
//     TEST_F(MyTest, records) {
//         desktop().chooseOutput("HEADLESS-1");
//         auto client = desktop().startCounterClient(10); // ten pictures a second
//         ... open a screen cast, check frameCounterAt() of its frames ...
//         desktop().killCompositor(); // the session vanishes
//     }
#pragma once

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace spulwerk::test {

class WaylandDesktop {
public:
    struct Options {
        int width = 1920;
        int height = 1080;
        // Starts Xwayland at once; its display (xwaylandDisplay()) is then the clients'
        // DISPLAY, as in a desktop session with Xwayland.
        bool xwayland = false;
        // pipewire-pulse for the sound tests; the screen cast does not need it.
        bool pulse = true;
    };

    // Throws std::runtime_error naming the part that did not come up (with its log file).
    explicit WaylandDesktop(Options options);
    WaylandDesktop() : WaylandDesktop(Options{}) {}
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    // The environment of a client of this desktop, as "KEY=VALUE" (a bare "KEY" is to be
    // removed): XDG_RUNTIME_DIR, HOME, XDG_CONFIG_HOME, XDG_STATE_HOME, WAYLAND_DISPLAY (an
    // absolute path), XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP=sway,
    // DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER, SWAYSOCK, and DISPLAY: Xwayland's, or removed
    // without it.
    std::vector<std::string> clientEnvironment() const;
    // The same set into this process's environment.
    void exportEnvironment() const;

    // The output the portal's chooser picks for the next session; cancelChooser() makes it
    // pick none, as a user who closes the dialog.
    void chooseOutput(const std::string& outputName);
    void cancelChooser();
    // The chooser waits and answers never, as a dialog nobody attends to.
    void hangChooser();

    // Runs swaymsg against this compositor (for example {"create_output"}); its exit status.
    int swaymsg(const std::vector<std::string>& args) const;
    // Ends the compositor abruptly (SIGKILL): its screen casts end with it.
    void killCompositor();
    bool compositorRunning();
    // xdg-desktop-portal's process, for tests that make it stop answering (SIGSTOP).
    pid_t portalPid() const { return portal_ ? portal_->pid() : -1; }

    // Starts the counter client full-screen and returns once its first picture is shown.
    // changesPerSecond: how often its counter advances (0: a still picture).
    std::unique_ptr<ChildProcess> startCounterClient(int changesPerSecond) const;

    const std::string& waylandDisplay() const { return waylandDisplay_; }
    const std::string& swaySocket() const { return swaySocket_; }
    const std::string& busAddress() const { return busAddress_; }
    // ":N" of Xwayland when Options::xwayland, else empty.
    const std::string& xwaylandDisplay() const { return xwaylandDisplay_; }
    // The folder of every log file (sway.log, portal-wlr.log, ...), kept until the end.
    const std::string& folder() const { return folder_; }
    // Leaves the folder in place at the end, for a failed test's logs.
    void keepFolder() { keepFolder_ = true; }
    int width() const { return options_.width; }
    int height() const { return options_.height; }

    static std::string counterClientPath();

private:
    void startSway();
    void releaseChooser();
    void startSessionServices();
    std::string log(const std::string& name) const { return folder_ + "/" + name + ".log"; }
    std::unique_ptr<ChildProcess> start(const std::string& name,
                                        const std::vector<std::string>& argv,
                                        const std::vector<std::string>& extraEnv = {}) const;

    Options options_;
    std::string folder_;
    std::string swayRuntime_; // owned by nobody
    std::string userRuntime_;
    std::string chooserFile_;
    std::string waylandDisplay_;
    std::string swaySocket_;
    std::string busAddress_;
    std::string xwaylandDisplay_;
    bool keepFolder_ = false;
    // Started in this order, ended in the reverse one.
    std::unique_ptr<ChildProcess> sway_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> pipewire_;
    std::unique_ptr<ChildProcess> wireplumber_;
    std::unique_ptr<ChildProcess> pipewirePulse_;
    std::unique_ptr<ChildProcess> portalWlr_;
    std::unique_ptr<ChildProcess> portal_;
};

// The counter client's background at a pixel of its picture, as 0x00RRGGBB: a grid of 32-pixel
// cells whose red tells the column and green the row, so that a crop shows where it was taken.
uint32_t counterBackgroundAt(int x, int y);

// Starts a desktop per test (each test runs in its own process) and points this process's
// environment at it.
class WaylandDesktopFixture : public ::testing::Test {
protected:
    virtual WaylandDesktop::Options desktopOptions() const { return {}; }
    void SetUp() override;
    void TearDown() override;
    WaylandDesktop& desktop() { return *desktop_; }

    std::unique_ptr<WaylandDesktop> desktop_;
};

} // namespace spulwerk::test
