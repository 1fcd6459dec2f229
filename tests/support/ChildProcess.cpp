// Starting, reading and ending the tests' child processes.
#include "support/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace spulwerk::test {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool stdoutPipe,
                           const std::vector<std::string>& extraEnv, const std::string& logFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (stdoutPipe) {
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    }
    const char* log = logFile.empty() ? "/dev/null" : logFile.c_str();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log, O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    if (!stdoutPipe)
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);

    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        envStrings.emplace_back(*e);
    for (const std::string& extra : extraEnv) {
        const size_t equals = extra.find('=');
        const std::string key = extra.substr(0, equals) + '=';
        std::erase_if(envStrings, [&](const std::string& s) { return s.starts_with(key); });
        if (equals != std::string::npos)
            envStrings.push_back(extra);
    }
    std::vector<char*> env;
    for (std::string& s : envStrings)
        env.push_back(s.data());
    env.push_back(nullptr);

    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (stdoutPipe) {
        close(fds[1]);
        stdoutFd_ = fds[0];
    }
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    terminate();
    if (stdoutFd_ >= 0)
        close(stdoutFd_);
}

bool ChildProcess::running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped(status);
        return false;
    }
    return true;
}

void ChildProcess::reaped(int status) {
    pid_ = -1;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::wait(double timeoutSeconds) {
    auto start = Clock::now();
    while (running()) {
        if (secondsSince(start) > timeoutSeconds)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string ChildProcess::readAll(double timeoutSeconds) {
    auto start = Clock::now();
    for (;;) {
        double left = timeoutSeconds - secondsSince(start);
        if (stdoutFd_ < 0 || left <= 0)
            break;
        pollfd fd{stdoutFd_, POLLIN, 0};
        if (poll(&fd, 1, int(left * 1000) + 1) <= 0)
            continue;
        char chunk[4096];
        ssize_t n = read(stdoutFd_, chunk, sizeof chunk);
        if (n <= 0)
            break;
        buffered_.append(chunk, size_t(n));
    }
    return std::exchange(buffered_, {});
}

std::string ChildProcess::readLine(double timeoutSeconds) {
    auto start = Clock::now();
    for (;;) {
        size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        double left = timeoutSeconds - secondsSince(start);
        if (stdoutFd_ < 0 || left <= 0)
            return {};
        pollfd fd{stdoutFd_, POLLIN, 0};
        if (poll(&fd, 1, int(left * 1000) + 1) <= 0)
            continue;
        char chunk[256];
        ssize_t n = read(stdoutFd_, chunk, sizeof chunk);
        if (n <= 0)
            return {};
        buffered_.append(chunk, size_t(n));
    }
}

void ChildProcess::terminate() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    auto start = Clock::now();
    while (secondsSince(start) < 3) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped(status);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill();
}

void ChildProcess::kill() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

} // namespace spulwerk::test
