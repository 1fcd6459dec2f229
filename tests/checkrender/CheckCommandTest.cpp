// spulwerk-cli check, run as a user runs it: exit statuses and what it prints where.
#include "CheckFolder.h"
#include "support/CliRun.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace spulwerk::test {
namespace {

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
    EXPECT_EQ(run.err, "Prüfvideo fehlgeschlagen: source.mov fehlt im Aufnahmeordner\n");
}

TEST(CheckrenderCli, wrongArgumentsGetOneLineAndThePointerToTheHelp) {
    for (const char* arguments : {"check", "check a b", "check --schnell a"}) {
        CliRun run = runCli(arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_EQ(run.out, "") << arguments;
        EXPECT_TRUE(run.err.ends_with(" (mehr mit \u201espulwerk-cli check --help\u201c)\n"))
            << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

} // namespace
} // namespace spulwerk::test
