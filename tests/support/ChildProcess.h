// A child process of a test: started with a plain argument list (no shell), ended and reaped
// when dropped, so that a failing test leaves nothing running.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace spulwerk::test {

// Ended with SIGTERM (then SIGKILL after three seconds) when dropped.
class ChildProcess {
public:
    // stdoutPipe: the child's stdout goes to a pipe readable through readLine(); otherwise to
    // logFile (appended) or nowhere. Its stderr goes to logFile or nowhere. extraEnv entries
    // "KEY=VALUE" replace or add a variable of this process's environment, a bare "KEY"
    // removes it.
    ChildProcess(const std::vector<std::string>& argv, bool stdoutPipe,
                 const std::vector<std::string>& extraEnv = {}, const std::string& logFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // One line of the child's stdout without its line feed; empty on timeout or end.
    std::string readLine(double timeoutSeconds);
    // The rest of the child's stdout, up to its end or the timeout.
    std::string readAll(double timeoutSeconds);
    // Waits for the child to end by itself; false when it still runs after the timeout.
    bool wait(double timeoutSeconds);
    // The exit status of a child that ended by itself, -1 while it runs or after a signal.
    int exitStatus() const { return exitStatus_; }
    void terminate();
    // Sends SIGKILL and reaps the child: a crash, as far as everyone else can tell.
    void kill();

private:
    void reaped(int status);

    pid_t pid_ = -1;
    int exitStatus_ = -1;
    int stdoutFd_ = -1;
    std::string buffered_;
};

} // namespace spulwerk::test
