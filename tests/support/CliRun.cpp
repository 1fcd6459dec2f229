// Running spulwerk-cli through the shell for the command-line tests.
#include "CliRun.h"

#include "base/TestFolder.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace spulwerk::test {

namespace {

// The shell command that runs the program with its environment and redirections.
std::string cliCommand(const std::filesystem::path& scratch, const std::string& arguments,
                       const std::string& prefix) {
    // A sanitizer build of the program would otherwise report fontconfig's caches on exit.
    return "XDG_STATE_HOME=" + quoted(scratch / "state") +
           " LSAN_OPTIONS=print_suppressions=0:suppressions=" SPULWERK_LSAN_SUPPRESSIONS " " +
           prefix + quoted(SPULWERK_CLI_PATH) + " " + arguments + " >" +
           quoted(scratch / "stdout") + " 2>" + quoted(scratch / "stderr") + " </dev/null";
}

} // namespace

CliRun runCli(const std::string& arguments, int timeoutSeconds, const std::string& environment) {
    TestFolder scratch;
    const std::filesystem::path out = scratch.path() / "stdout";
    const std::filesystem::path err = scratch.path() / "stderr";
    const std::string command = cliCommand(
        scratch.path(), arguments,
        environment + " " +
            (timeoutSeconds > 0 ? "timeout -s KILL " + std::to_string(timeoutSeconds) + " " : ""));
    CliRun run;
    const int raw = std::system(command.c_str());
    run.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (timeoutSeconds > 0 && run.status == 128 + SIGKILL) // what timeout answers for a kill
        run.status = -1;
    run.out = TestFolder::read(out);
    run.err = TestFolder::read(err);
    run.log = TestFolder::read(scratch.path() / "state" / "Spulwerk" / "Spulwerk.log");
    return run;
}

CliChild::CliChild(const std::string& arguments) {
    std::string pattern = (std::filesystem::temp_directory_path() / "spulwerk-cli-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    scratch_ = pattern;
    // exec: the shell becomes the program, so that signals reach it.
    const std::string command = cliCommand(scratch_, arguments, "exec ");
    pid_ = fork();
    if (pid_ == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
}

CliChild::~CliChild() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
}

CliRun CliChild::wait(int timeoutSeconds) {
    CliRun run;
    int raw = 0;
    for (int waited = 0; pid_ > 0; waited += 10) {
        const pid_t done = waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            pid_ = -1;
        } else if (waited >= timeoutSeconds * 1000) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    run.out = TestFolder::read(scratch_ / "stdout");
    run.err = TestFolder::read(scratch_ / "stderr");
    return run;
}

std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

} // namespace spulwerk::test
