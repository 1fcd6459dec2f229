// Bringing up and ending the tests' headless Wayland desktop with its portal and PipeWire.
#include "support/WaylandDesktopFixture.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace spulwerk::test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// sway refuses to run as root; then it runs as nobody, everything else as the calling user.
// Any other user runs it as themselves.
constexpr uid_t kNobody = 65534;
bool asRoot() {
    return getuid() == 0;
}
uid_t swayUser() {
    return asRoot() ? kNobody : getuid();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool acceptsClients(const std::string& socketPath) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Polls `ready` every 10 ms for up to `seconds`; a child that ended meanwhile fails at once.
void waitUntil(const std::function<bool()>& ready, double seconds, const std::string& what,
               ChildProcess* child, const std::string& logFile) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (ready())
            return;
        if (child && !child->running())
            throw std::runtime_error(what + " ended while starting, see " + logFile);
        if (Clock::now() > deadline)
            throw std::runtime_error(what + " did not come up, see " + logFile);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

struct Ran {
    int status = -1;
    std::string output;
};

// Runs a short program to its end: its exit status and its stdout.
Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    ChildProcess child(argv, true, env);
    Ran ran;
    ran.output = child.readAll(10);
    if (child.wait(5))
        ran.status = child.exitStatus();
    return ran;
}

} // namespace

WaylandDesktop::WaylandDesktop(Options options) : options_(options) {
    char name[] = "/tmp/spw-wayland-XXXXXX";
    if (!mkdtemp(name))
        throw std::runtime_error("mkdtemp failed");
    folder_ = name;
    // nobody walks through to its own runtime folder and reads the compositor's config.
    chmod(folder_.c_str(), 0711);
    swayRuntime_ = folder_ + "/sway-runtime";
    userRuntime_ = folder_ + "/runtime";
    chooserFile_ = folder_ + "/chooser";
    fs::create_directories(swayRuntime_);
    chmod(swayRuntime_.c_str(), 0700);
    if (asRoot() && chown(swayRuntime_.c_str(), kNobody, kNobody) != 0)
        throw std::runtime_error("cannot hand " + swayRuntime_ + " to nobody");
    fs::create_directories(userRuntime_);
    chmod(userRuntime_.c_str(), 0700);
    fs::create_directories(folder_ + "/home/.config/xdg-desktop-portal-wlr");
    fs::create_directories(folder_ + "/home/.local/state");
    fs::create_directories(folder_ + "/services");
    chooseOutput("HEADLESS-1");
    try {
        startSway();
        startSessionServices();
    } catch (...) {
        // The destructor does not run for a half-made object; end what runs.
        portal_.reset();
        portalWlr_.reset();
        pipewirePulse_.reset();
        wireplumber_.reset();
        pipewire_.reset();
        bus_.reset();
        sway_.reset();
        throw;
    }
}

WaylandDesktop::~WaylandDesktop() {
    releaseChooser();
    portal_.reset();
    portalWlr_.reset();
    pipewirePulse_.reset();
    wireplumber_.reset();
    pipewire_.reset();
    bus_.reset();
    sway_.reset();
    if (!keepFolder_) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

std::unique_ptr<ChildProcess>
WaylandDesktop::start(const std::string& name, const std::vector<std::string>& argv,
                      const std::vector<std::string>& extraEnv) const {
    std::vector<std::string> env = clientEnvironment();
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return std::make_unique<ChildProcess>(argv, false, env, log(name));
}

void WaylandDesktop::startSway() {
    const std::string config = folder_ + "/sway.conf";
    writeFile(config, "output HEADLESS-1 mode " + std::to_string(options_.width) + "x" +
                          std::to_string(options_.height) +
                          "@60Hz position 0 0\n"
                          "default_border none\n"
                          "xwayland " +
                          (options_.xwayland ? "enable" : "disable") + "\n");
    chmod(config.c_str(), 0644);
    sway_ = std::make_unique<ChildProcess>(
        asRoot() ? std::vector<std::string>{"setpriv", "--reuid=" + std::to_string(kNobody),
                                            "--regid=" + std::to_string(kNobody), "--clear-groups",
                                            "sway", "-c", config}
                 : std::vector<std::string>{"sway", "-c", config},
        false,
        std::vector<std::string>{
            "XDG_RUNTIME_DIR=" + swayRuntime_, "HOME=" + swayRuntime_, "WLR_BACKENDS=headless",
            "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "DISPLAY", "WAYLAND_DISPLAY",
            "SWAYSOCK", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_CURRENT_DESKTOP",
            "XDG_SESSION_TYPE", "PATH=/usr/local/bin:/usr/bin:/bin"},
        log("sway"));
    // setpriv execs sway in the same process, which names its socket after its own pid.
    swaySocket_ = swayRuntime_ + "/sway-ipc." + std::to_string(swayUser()) + "." +
                  std::to_string(sway_->pid()) + ".sock";
    waitUntil(
        [&] {
            if (!acceptsClients(swaySocket_))
                return false;
            const std::string outputs =
                run({"swaymsg", "-s", swaySocket_, "-r", "-t", "get_outputs"}, {}).output;
            const size_t mode = outputs.find("\"current_mode\"");
            if (outputs.find("HEADLESS-1") == std::string::npos || mode == std::string::npos)
                return false;
            const std::string modeText = outputs.substr(mode, 200);
            return modeText.find("\"width\": " + std::to_string(options_.width) + ",") !=
                       std::string::npos &&
                   modeText.find("\"height\": " + std::to_string(options_.height)) !=
                       std::string::npos;
        },
        10, "sway", sway_.get(), log("sway"));
    for (const auto& entry : fs::directory_iterator(swayRuntime_)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with("wayland-") && !file.ends_with(".lock"))
            waylandDisplay_ = entry.path().string();
    }
    if (waylandDisplay_.empty())
        throw std::runtime_error("sway made no Wayland socket, see " + log("sway"));
    if (options_.xwayland) {
        // sway tells its own children where Xwayland listens; Xwayland lets only its own
        // user in, so one of them lets this one in too.
        const passwd* user = getpwuid(getuid());
        if (!user)
            throw std::runtime_error("the calling user has no name");
        const std::string file = swayRuntime_ + "/xwayland-display";
        swaymsg({"exec", "xhost +si:localuser:" + std::string(user->pw_name) +
                             " >/dev/null 2>&1 && printenv DISPLAY > " + file + ".part && mv " +
                             file + ".part " + file});
        waitUntil([&] { return !readFile(file).empty(); }, 10, "Xwayland", sway_.get(),
                  log("sway"));
        xwaylandDisplay_ = readFile(file);
        while (!xwaylandDisplay_.empty() && xwaylandDisplay_.back() == '\n')
            xwaylandDisplay_.pop_back();
    }
}

void WaylandDesktop::startSessionServices() {
    // A bus of our own that starts nothing by itself but the permission store, which the
    // portal asks about restore tokens.
    const std::string busSocket = userRuntime_ + "/bus";
    busAddress_ = "unix:path=" + busSocket;
    writeFile(folder_ + "/services/org.freedesktop.impl.portal.PermissionStore.service",
              "[D-BUS Service]\nName=org.freedesktop.impl.portal.PermissionStore\n"
              "Exec=/usr/libexec/xdg-permission-store\n");
    writeFile(folder_ + "/bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>session</type>\n"
              "  <listen>" +
                  busAddress_ +
                  "</listen>\n"
                  "  <auth>EXTERNAL</auth>\n"
                  "  <servicedir>" +
                  folder_ +
                  "/services</servicedir>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "    <allow eavesdrop=\"true\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + folder_ + "/bus.conf",
                                 "--nofork", "--nopidfile", "--print-address=1"},
        true, clientEnvironment(), log("bus"));
    // The address is printed once the bus listens.
    if (bus_->readLine(10).empty())
        throw std::runtime_error("the session bus did not come up, see " + log("bus"));

    pipewire_ = start("pipewire", {"pipewire"});
    waitUntil([&] { return acceptsClients(userRuntime_ + "/pipewire-0"); }, 10, "pipewire",
              pipewire_.get(), log("pipewire"));
    wireplumber_ = start("wireplumber", {"wireplumber"});
    if (options_.pulse)
        pipewirePulse_ = start("pipewire-pulse", {"pipewire-pulse"});
    // The session manager links the portal's stream to its consumer: it is ready once its
    // second connection, which publishes the objects its scripts make, is there.
    waitUntil(
        [&] {
            return run({"pw-dump", "-N"}, clientEnvironment())
                       .output.find("\"application.name\": \"WirePlumber [export]\"") !=
                   std::string::npos;
        },
        10, "wireplumber", wireplumber_.get(), log("wireplumber"));
    if (options_.pulse)
        waitUntil([&] { return acceptsClients(userRuntime_ + "/pulse/native"); }, 10,
                  "pipewire-pulse", pipewirePulse_.get(), log("pipewire-pulse"));

    writeFile(folder_ + "/home/.config/xdg-desktop-portal-wlr/config",
              "[screencast]\nchooser_type=simple\nchooser_cmd=cat " + chooserFile_ +
                  "\nmax_fps=60\n");
    portalWlr_ = start("portal-wlr", {"/usr/libexec/xdg-desktop-portal-wlr"},
                       {"LD_PRELOAD=" SPULWERK_SCREENCOPY_SHM_PRELOAD});
    auto owned = [&](const std::string& busName) {
        return run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                    "string:" + busName},
                   clientEnvironment())
                   .output.find("boolean true") != std::string::npos;
    };
    waitUntil([&] { return owned("org.freedesktop.impl.portal.desktop.wlr"); }, 10,
              "xdg-desktop-portal-wlr", portalWlr_.get(), log("portal-wlr"));
    portal_ = start("portal", {"/usr/libexec/xdg-desktop-portal"});
    waitUntil(
        [&] {
            return run({"dbus-send", "--session", "--print-reply",
                        "--dest=org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                        "org.freedesktop.DBus.Properties.Get",
                        "string:org.freedesktop.portal.ScreenCast", "string:version"},
                       clientEnvironment())
                       .output.find("uint32") != std::string::npos;
        },
        10, "xdg-desktop-portal", portal_.get(), log("portal"));
}

std::vector<std::string> WaylandDesktop::clientEnvironment() const {
    return {"XDG_RUNTIME_DIR=" + userRuntime_,
            "HOME=" + folder_ + "/home",
            "XDG_CONFIG_HOME=" + folder_ + "/home/.config",
            "XDG_STATE_HOME=" + folder_ + "/home/.local/state",
            "WAYLAND_DISPLAY=" + waylandDisplay_,
            "XDG_SESSION_TYPE=wayland",
            "XDG_CURRENT_DESKTOP=sway",
            "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
            "PULSE_SERVER=unix:" + userRuntime_ + "/pulse/native",
            "SWAYSOCK=" + swaySocket_,
            xwaylandDisplay_.empty() ? "DISPLAY" : "DISPLAY=" + xwaylandDisplay_};
}

void WaylandDesktop::exportEnvironment() const {
    for (const std::string& entry : clientEnvironment()) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos)
            unsetenv(entry.c_str());
        else
            setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
    }
}

void WaylandDesktop::chooseOutput(const std::string& outputName) {
    releaseChooser();
    writeFile(chooserFile_, outputName + "\n");
}

void WaylandDesktop::cancelChooser() {
    releaseChooser();
    writeFile(chooserFile_, "");
}

void WaylandDesktop::releaseChooser() {
    // A chooser waiting on the pipe of hangChooser() reads its end and gives up.
    struct stat status {};
    if (stat(chooserFile_.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
        const int fd = ::open(chooserFile_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
        std::error_code ignored;
        fs::remove(chooserFile_, ignored);
    }
}

void WaylandDesktop::hangChooser() {
    // cat waits on a pipe nobody writes to.
    std::error_code ignored;
    fs::remove(chooserFile_, ignored);
    if (mkfifo(chooserFile_.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make " + chooserFile_);
}

int WaylandDesktop::swaymsg(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"swaymsg", "-s", swaySocket_};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, false, {}, log("swaymsg"));
    return child.wait(10) ? child.exitStatus() : -1;
}

void WaylandDesktop::killCompositor() {
    if (sway_)
        sway_->kill();
}

bool WaylandDesktop::compositorRunning() {
    return sway_ && sway_->running();
}

std::unique_ptr<ChildProcess> WaylandDesktop::startCounterClient(int changesPerSecond) const {
    auto client = std::make_unique<ChildProcess>(
        std::vector<std::string>{counterClientPath(), std::to_string(changesPerSecond)}, true,
        clientEnvironment(), log("counter-client"));
    const std::string line = client->readLine(10);
    if (!line.starts_with("ready"))
        throw std::runtime_error("the counter client did not show its picture, see " +
                                 log("counter-client"));
    return client;
}

std::string WaylandDesktop::counterClientPath() {
    return SPULWERK_WAYLAND_COUNTER_CLIENT;
}

uint32_t counterBackgroundAt(int x, int y) {
    const uint32_t red = uint32_t(x / 32 * 4) & 0xffu;
    const uint32_t green = uint32_t(y / 32 * 4) & 0xffu;
    return red << 16 | green << 8 | 0x60u;
}

void WaylandDesktopFixture::SetUp() {
    desktop_ = std::make_unique<WaylandDesktop>(desktopOptions());
    desktop_->exportEnvironment();
}

void WaylandDesktopFixture::TearDown() {
    if (desktop_ && HasFailure()) {
        desktop_->keepFolder();
        std::fprintf(stderr, "The desktop's logs are kept in %s\n", desktop_->folder().c_str());
    }
    desktop_.reset();
}

} // namespace spulwerk::test
