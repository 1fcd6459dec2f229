// spulwerk's answers on the terminal before any window: help, version, a mistyped option and
// a session without a reachable display, each in German with its exit status.
#include "base/TestFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace spulwerk::test {
namespace {

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `environment` is given to env(1): "-u DISPLAY", "DISPLAY=:97".
ProgramRun runProgram(const std::string& environment, const std::string& arguments) {
    TestFolder scratch;
    // env takes its -u options before any assignment.
    const std::string command = "env " + environment + " HOME=" + scratch.path().string() +
                                " XDG_STATE_HOME=" + scratch.path().string() +
                                " " SPULWERK_PROGRAM " " + arguments + " </dev/null >" +
                                (scratch.path() / "out").string() + " 2>" +
                                (scratch.path() / "err").string();
    const int raw = std::system(command.c_str());
    ProgramRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = slurp(scratch.path() / "out");
    run.err = slurp(scratch.path() / "err");
    return run;
}

TEST(ProgramCommandLine, HelpVersionAndMistakesAreAnsweredInGerman) {
    const ProgramRun help = runProgram("-u DISPLAY -u WAYLAND_DISPLAY", "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Aufruf: spulwerk [OPTION \u2026]"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--open-editor ORDNER"), std::string::npos);

    const ProgramRun version = runProgram("-u DISPLAY", "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "spulwerk " SPULWERK_VERSION "\n");

    const ProgramRun wrong = runProgram("-u DISPLAY", "--open-editor --help-me --schnell");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err,
              "spulwerk: unbekannte Option \u201e--schnell\u201c (mehr mit \u201espulwerk "
              "--help\u201c)\n");
}

// Without a display Qt would abort; the program says why and exits with status 1.
TEST(ProgramCommandLine, WithoutAReachableDisplayItSaysSoAndExitsWithOne) {
    struct Case {
        std::string environment;
        std::string err;
    } cases[] = {
        {"-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM",
         "Spulwerk braucht einen Bildschirm: Weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt. "
         "Ohne Bildschirm arbeitet spulwerk-cli.\n"},
        {"-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:97",
         "Spulwerk braucht einen Bildschirm: Der X-Server \u201e:97\u201c ist nicht erreichbar. "
         "Ohne Bildschirm arbeitet spulwerk-cli.\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runProgram(c.environment, "");
        EXPECT_EQ(run.status, 1) << c.environment;
        EXPECT_EQ(run.err, c.err);
    }
}

} // namespace
} // namespace spulwerk::test
