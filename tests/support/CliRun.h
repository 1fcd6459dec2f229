// spulwerk-cli run as a user runs it from a shell, for the command-line tests: what it prints
// on each stream and how it exits.
#pragma once

#include <filesystem>
#include <string>

namespace spulwerk::test {

struct CliRun {
    int status = -1; // the exit status; -1 when the program did not exit by itself
    std::string out;
    std::string err;
    std::string log; // the run's diagnostic log (runCli only)
};

// Runs spulwerk-cli with `arguments` (words for the shell; quote paths with quoted()), with no
// input, standard output and error in files (neither is a terminal), its log in a private
// state folder, and the leak suppressions a sanitizer build needs.
// With timeoutSeconds > 0 a run still going after that long is killed (status -1): a hang
// fails the test instead of stalling it. `environment` holds further assignments for this run
// only ("LC_ALL=de_DE.UTF-8").
CliRun runCli(const std::string& arguments, int timeoutSeconds = 0,
              const std::string& environment = "");

// spulwerk-cli started in the background (as runCli runs it), for tests that signal it while
// it works. A child still running when the object goes is killed.
class CliChild {
public:
    explicit CliChild(const std::string& arguments);
    ~CliChild();
    CliChild(const CliChild&) = delete;
    CliChild& operator=(const CliChild&) = delete;

    int pid() const { return pid_; }
    // Waits for the exit; after timeoutSeconds the child is killed and the status is -1.
    CliRun wait(int timeoutSeconds);

private:
    std::filesystem::path scratch_;
    int pid_ = -1;
};

// A path as one shell word.
std::string quoted(const std::filesystem::path& path);

} // namespace spulwerk::test
