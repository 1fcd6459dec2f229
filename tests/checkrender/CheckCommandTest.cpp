// spulwerk-cli check, run as a user runs it: exit statuses and what it prints where.
#include "CheckFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

namespace spulwerk::test {
namespace {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

CliRun runCli(const std::string& arguments) {
    TestFolder scratch;
    const auto errFile = scratch.path() / "stderr";
    const std::string command =
        "XDG_STATE_HOME='" + scratch.path().string() +
        "' LSAN_OPTIONS=print_suppressions=0:suppressions=" SPULWERK_LSAN_SUPPRESSIONS " " +
        SPULWERK_CLI_PATH + " " + arguments + " 2>'" + errFile.string() + "'";
    CliRun run;
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.out.append(buffer.data(), n);
    run.status = WEXITSTATUS(pclose(pipe));
    run.err = TestFolder::read(errFile);
    return run;
}

std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

TEST(CheckrenderCli, writesTheCheckVideoAndSaysWhatToLookFor) {
    TestFolder folder;
    SourceSpec spec;
    spec.frames = 30;
    writeSourceMovie(folder.path() / "source.mov", spec);
    captureInfoFor(spec).save(folder);
    PointerTrack track;
    track.events.resize(1);
    track.save(folder);

    CliRun run = runCli("check " + quoted(folder.path()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Prüfvideo fertig: 30 Bilder, 1.0 s\ntest-output.mov\n\nBeim Ansehen "
                       "prüfen: Sitzt der Ring genau auf dem angeklickten\nKnopf, und knackt der "
                       "Klick im Ton im selben Moment?\n");
    EXPECT_EQ(run.err, ""); // no progress bar: standard error is not a terminal
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "test-output.mov"));
}

TEST(CheckrenderCli, failureGoesToStandardErrorWithItsPrefix) {
    TestFolder folder;
    SourceSpec spec;
    captureInfoFor(spec).save(folder);
    PointerTrack().save(folder);
    CliRun run = runCli("check " + quoted(folder.path()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Prüfvideo fehlgeschlagen: In source.mov ist keine Videospur.\n");
}

TEST(CheckrenderCli, wrongArgumentsShowTheUsage) {
    for (const char* arguments : {"check", "check a b", "check --schnell a"}) {
        CliRun run = runCli(arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_EQ(run.out, "") << arguments;
        EXPECT_NE(run.err.find("spulwerk-cli check FOLDER"), std::string::npos) << run.err;
    }
}

} // namespace
} // namespace spulwerk::test
