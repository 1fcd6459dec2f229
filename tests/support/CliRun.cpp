// Running spulwerk-cli through the shell for the command-line tests.
#include "CliRun.h"

#include "base/TestFolder.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>

namespace spulwerk::test {

CliRun runCli(const std::string& arguments, int timeoutSeconds) {
    TestFolder scratch;
    const std::filesystem::path out = scratch.path() / "stdout";
    const std::filesystem::path err = scratch.path() / "stderr";
    // A sanitizer build of the program would otherwise report fontconfig's caches on exit.
    const std::string command =
        "XDG_STATE_HOME=" + quoted(scratch.path() / "state") +
        " LSAN_OPTIONS=print_suppressions=0:suppressions=" SPULWERK_LSAN_SUPPRESSIONS " " +
        (timeoutSeconds > 0 ? "timeout -s KILL " + std::to_string(timeoutSeconds) + " " : "") +
        quoted(SPULWERK_CLI_PATH) + " " + arguments + " >" + quoted(out) + " 2>" + quoted(err) +
        " </dev/null";
    CliRun run;
    const int raw = std::system(command.c_str());
    run.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (timeoutSeconds > 0 && run.status == 128 + SIGKILL) // what timeout answers for a kill
        run.status = -1;
    run.out = TestFolder::read(out);
    run.err = TestFolder::read(err);
    return run;
}

std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

} // namespace spulwerk::test
