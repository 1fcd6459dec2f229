// spulwerk-cli's command-line habits: per-command help, --option=value, the order of the
// commands in the usage, and the note when still moves its time into the recording.
#include "base/TestFolder.h"
#include "support/CliRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace spulwerk {
namespace {

using test::CliRun;
using test::runCli;

const std::vector<std::string> commandsInOrder = {"sources", "record",  "check", "export",
                                                  "still",   "inspect", "demo"};

TEST(CommandLine, EveryCommandShowsItsOwnUsageForHelp) {
    for (const std::string& command : commandsInOrder) {
        for (const char* help : {" --help", " -h", " /some/folder --help"}) {
            const CliRun run = runCli(command + help);
            EXPECT_EQ(run.status, 0) << command << help << "\n" << run.err;
            EXPECT_NE(run.out.find("  spulwerk-cli " + command + " "), std::string::npos)
                << run.out;
            for (const std::string& other : commandsInOrder) {
                if (other != command) {
                    EXPECT_EQ(run.out.find("spulwerk-cli " + other + " "), std::string::npos)
                        << command << " shows " << other;
                }
            }
        }
    }
}

TEST(CommandLine, UsageListsTheCommandsInTheOrderAUserNeedsThem) {
    const CliRun run = runCli("--help");
    ASSERT_EQ(run.status, 0);
    size_t previous = 0;
    for (const std::string& command : commandsInOrder) {
        const size_t at = run.out.find("  spulwerk-cli " + command + " ");
        ASSERT_NE(at, std::string::npos) << command;
        EXPECT_GT(at, previous) << command;
        previous = at;
    }
}

// A mistake gets one line that names it and where to read more, not the whole usage.
TEST(CommandLine, AMistakeGetsOneLineAndAPointerToTheHelp) {
    struct Case {
        std::string arguments;
        std::string err;
    } cases[] = {
        {"export /tmp/x --nope",
         "spulwerk-cli export: unbekannte Option --nope (mehr mit \u201espulwerk-cli export "
         "--help\u201c)\n"},
        {"sources --json --nope",
         "spulwerk-cli sources: unbekannte Option --nope (mehr mit \u201espulwerk-cli sources "
         "--help\u201c)\n"},
        {"aufnehmen",
         "spulwerk-cli: unbekannter Befehl \u201eaufnehmen\u201c (mehr mit \u201espulwerk-cli "
         "--help\u201c)\n"},
    };
    for (const Case& c : cases) {
        const CliRun run = runCli(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    const CliRun version = runCli("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "spulwerk-cli " SPULWERK_VERSION "\n");
}

class CommandLineOnAFolder : public testing::Test {
protected:
    void SetUp() override {
        const CliRun made =
            runCli("demo " + test::quoted(folder()) + " --seconds=1 --size=320x180 --no-audio");
        ASSERT_EQ(made.status, 0) << made.err;
    }
    std::filesystem::path folder() const { return scratch.path() / "recording"; }
    test::TestFolder scratch;
};

TEST_F(CommandLineOnAFolder, OptionWithEqualsSignWorksLikeTheSpacedForm) {
    const std::string f = test::quoted(folder());
    const CliRun spaced = runCli("inspect " + f + " --times 0.5,0.75 --output-times 0.25");
    const CliRun joined = runCli("inspect " + f + " --times=0.5,0.75 --output-times=0.25");
    ASSERT_EQ(spaced.status, 0) << spaced.err;
    EXPECT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(joined.out, spaced.out);
    // The same errors too: a missing value, an unknown option.
    EXPECT_EQ(runCli("inspect " + f + " --times=").status, 2);
    EXPECT_EQ(runCli("inspect " + f + " --nope=1").status, 2);
}

TEST_F(CommandLineOnAFolder, StillSaysWhenItMovedTheTimeIntoTheRecording) {
    const std::string out = test::quoted(scratch.path() / "still.png");
    const CliRun inside =
        runCli("still " + test::quoted(folder()) + " --at 0.5 --height 180 --out " + out);
    ASSERT_EQ(inside.status, 0) << inside.err;
    EXPECT_EQ(inside.err, "");
    const CliRun after =
        runCli("still " + test::quoted(folder()) + " --at 7 --height 180 --out " + out);
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.err, "Hinweis: --at 7.00 liegt außerhalb der Aufnahme (0 bis 1.00 s); das "
                         "Bild zeigt die Quelle bei Sekunde 0.95.\n");
    const CliRun before =
        runCli("still " + test::quoted(folder()) + " --at=-2 --height 180 --out " + out);
    ASSERT_EQ(before.status, 0) << before.err;
    EXPECT_NE(before.err.find("das Bild zeigt die Quelle bei Sekunde 0.00."), std::string::npos)
        << before.err;
}

} // namespace
} // namespace spulwerk
