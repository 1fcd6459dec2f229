// Starting and stopping the tests' own PulseAudio server.
#include "support/PulseServerFixture.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace spulwerk::test {

namespace {

pid_t spawn(const std::vector<std::string>& args, const std::string& logFile) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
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

} // namespace

PulseServer::Kind PulseServer::kindFromEnvironment() {
    const char* asked = std::getenv("SPULWERK_TEST_SOUND_SERVER");
    return asked && std::string(asked) == "pipewire-pulse" ? Kind::pipewirePulse : Kind::pulseaudio;
}

PulseServer::PulseServer(Kind kind) : kind_(kind) {
    char name[] = "/tmp/spw-pulse-XXXXXX";
    if (char* made = mkdtemp(name))
        folder_ = made;
    std::filesystem::create_directories(folder_ + "/home");
    std::filesystem::create_directories(folder_ + "/runtime");
    socket_ = folder_ + "/runtime/pulse/native";
    setenv("XDG_RUNTIME_DIR", (folder_ + "/runtime").c_str(), 1);
    setenv("HOME", (folder_ + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder_ + "/home/.config").c_str(), 1);
    setenv("XDG_STATE_HOME", (folder_ + "/home/.local/state").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    if (kind_ == Kind::pipewirePulse) {
        std::filesystem::permissions(folder_ + "/runtime", std::filesystem::perms::owner_all);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder_ + "/runtime/bus").c_str(), 1);
    }
}

PulseServer::~PulseServer() {
    stop();
    std::error_code ec;
    if (!folder_.empty())
        std::filesystem::remove_all(folder_, ec);
}

bool PulseServer::start(std::string* why) {
    if (pid_ > 0)
        return true;
    if (kind_ == Kind::pipewirePulse)
        return startPipeWire(why);
    // Run in the foreground rather than with -D, so that the test owns the process and can
    // kill and reap it without a pid file.
    pid_ = spawn(
        {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n",
         "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr", "-L",
         std::string("module-null-sink rate=48000 norewinds=1 sink_name=") + kSystemSink, "-L",
         std::string("module-null-sink rate=48000 norewinds=1 sink_name=") + kMicSink, "-L",
         std::string("module-remap-source source_name=") + kMicSource + " master=" + kMicSink +
             ".monitor channels=1 channel_map=mono master_channel_map=front-left",
         "-L", "module-native-protocol-unix auth-anonymous=1"},
        folder_ + "/pulseaudio.log");
    if (pid_ <= 0) {
        *why = "pulseaudio lässt sich nicht starten: " + std::string(std::strerror(errno));
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!acceptsClients(socket_)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            *why = "pulseaudio endete beim Start, siehe " + folder_ + "/pulseaudio.log";
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            *why = "pulseaudio nimmt keine Verbindungen an";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return setDefaults(why);
}

bool PulseServer::setDefaults(std::string* why) {
    // PipeWire's session manager takes the defaults only once it has seen the new devices.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pactl({"set-default-sink", kSystemSink}) != 0 ||
           pactl({"set-default-source", kMicSource}) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            *why = "pactl konnte die Standardgeräte nicht setzen";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool PulseServer::startPipeWire(std::string* why) {
    const std::string runtime = folder_ + "/runtime";
    auto waitForSocket = [&](const std::string& path, pid_t pid, const std::string& name) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!acceptsClients(path)) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid ||
                std::chrono::steady_clock::now() > deadline) {
                *why = name + " kam nicht hoch, siehe " + folder_ + "/" + name + ".log";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    // wireplumber wants a session bus; a private one that starts nothing.
    std::ofstream(folder_ + "/bus.conf")
        << "<busconfig><type>session</type><listen>unix:path=" << runtime
        << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>";
    struct Part {
        std::vector<std::string> command;
        std::string socket; // waited for before the next part starts; empty: none
    };
    const Part parts[] = {
        {{"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + folder_ + "/bus.conf"},
         runtime + "/bus"},
        {{"pipewire"}, runtime + "/pipewire-0"},
        {{"wireplumber"}, ""},
        {{"pipewire-pulse"}, socket_},
    };
    for (const Part& part : parts) {
        pid_t pid = spawn(part.command, folder_ + "/" + part.command[0] + ".log");
        if (pid <= 0) {
            stop();
            *why = part.command[0] + " lässt sich nicht starten: " + std::strerror(errno);
            return false;
        }
        if (part.command[0] == "pipewire-pulse")
            pid_ = pid;
        else
            helpers_.push_back(pid);
        if (!part.socket.empty() && !waitForSocket(part.socket, pid, part.command[0])) {
            stop();
            return false;
        }
    }
    const std::vector<std::string> modules[] = {
        {"load-module", "module-null-sink", "rate=48000", std::string("sink_name=") + kSystemSink},
        {"load-module", "module-null-sink", "rate=48000", std::string("sink_name=") + kMicSink},
        {"load-module", "module-remap-source", std::string("source_name=") + kMicSource,
         std::string("master=") + kMicSink + ".monitor", "channels=1", "channel_map=mono",
         "master_channel_map=front-left"}};
    for (const std::vector<std::string>& module : modules)
        if (pactl(module) != 0) {
            stop();
            *why = "pipewire-pulse lud " + module[1] + " nicht";
            return false;
        }
    return setDefaults(why);
}

namespace {

void endProcess(pid_t pid) {
    kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

void PulseServer::stop() {
    // The PulseAudio server first: a test that stops it sees the server go, not PipeWire.
    if (pid_ > 0)
        endProcess(pid_);
    pid_ = -1;
    for (auto helper = helpers_.rbegin(); helper != helpers_.rend(); ++helper)
        endProcess(*helper);
    helpers_.clear();
}

int PulseServer::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> command{"pactl"};
    command.insert(command.end(), args.begin(), args.end());
    pid_t pid = spawn(command, folder_ + "/pactl.log");
    if (pid <= 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace spulwerk::test
