// Starting and stopping the tests' own PulseAudio server.
#include "support/PulseServerFixture.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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

PulseServer::PulseServer() {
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
    if (pactl({"set-default-sink", kSystemSink}) != 0 ||
        pactl({"set-default-source", kMicSource}) != 0) {
        stop();
        *why = "pactl konnte die Standardgeräte nicht setzen";
        return false;
    }
    return true;
}

void PulseServer::stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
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
