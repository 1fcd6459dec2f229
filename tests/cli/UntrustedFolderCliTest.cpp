// Recording folders someone else made, through every command that reads one: a FIFO or a link
// out of the folder in place of a file, a garbage capture.json, a folder that is not there.
// Each gives a German message and exits 1; none blocks, follows the link or prints raw bytes.
#include "base/TestFolder.h"
#include "demo/DemoRecording.h"
#include "support/CliRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace spulwerk {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::runCli;

// Only a hang comes near this, even in a sanitizer build on a loaded machine.
constexpr int hangLimitSeconds = 60;

class UntrustedFolder : public testing::Test {
protected:
    static void SetUpTestSuite() {
        pristine = new test::TestFolder();
        DemoOptions options;
        options.seconds = 1;
        options.width = 320;
        options.height = 180;
        options.fps = 30;
        options.encoder = VideoEncoder::libx264;
        Result<void> written = writeDemoRecording(pristine->path() / "recording", options);
        ASSERT_TRUE(written) << written.error().message;
        std::ofstream(pristine->path() / "recording/project.json") << R"({"exportHeight": 180})";
    }
    static void TearDownTestSuite() {
        delete pristine;
        pristine = nullptr;
    }
    void SetUp() override {
        folder = scratch.path() / "recording";
        fs::copy(pristine->path() / "recording", folder, fs::copy_options::recursive);
    }
    // The command lines a user gives for each command that reads the folder.
    std::vector<std::string> commands() const {
        const std::string f = test::quoted(folder);
        return {"export " + f, "check " + f,
                "still " + f + " --at 0.5 --out " + test::quoted(scratch.path() / "still.png"),
                "inspect " + f};
    }
    void expectEveryCommandRefuses(const std::string& reason, bool inspectReadsIt = true) {
        for (const std::string& command : commands()) {
            if (!inspectReadsIt && command.starts_with("inspect"))
                continue;
            const CliRun run = runCli(command, hangLimitSeconds);
            ASSERT_NE(run.status, -1) << command << " hung";
            EXPECT_EQ(run.status, 1) << command << "\n" << run.out << run.err;
            EXPECT_NE(run.err.find(reason), std::string::npos) << command << "\n" << run.err;
        }
    }

    static test::TestFolder* pristine;
    test::TestFolder scratch;
    fs::path folder;
};
test::TestFolder* UntrustedFolder::pristine = nullptr;

TEST_F(UntrustedFolder, AFifoInPlaceOfTheMovieBlocksNoCommand) {
    fs::remove(folder / "source.mov");
    ASSERT_EQ(mkfifo((folder / "source.mov").c_str(), 0644), 0);
    expectEveryCommandRefuses("source.mov kann nicht gelesen werden (keine gewöhnliche Datei)",
                              false);
}

// The cursor and webcam paths were kept inside the folder already; the fixed names now are too.
TEST_F(UntrustedFolder, LinksOutOfTheFolderAreNotFollowed) {
    for (const char* name : {"source.mov", "capture.json"}) {
        SCOPED_TRACE(name);
        const fs::path outside = scratch.path() / (std::string("elsewhere-") + name);
        fs::rename(folder / name, outside);
        fs::create_symlink(outside, folder / name);
        expectEveryCommandRefuses(std::string(name) +
                                      " liegt außerhalb des Aufnahmeordners (symbolische "
                                      "Verknüpfung)",
                                  std::string(name) != "source.mov");
        fs::remove(folder / name);
        fs::rename(outside, folder / name);
    }
}

TEST_F(UntrustedFolder, GarbageJsonIsNamedWithoutItsBytesOrTheParsersEnglish) {
    std::ofstream(folder / "capture.json", std::ios::trunc) << "\x01\xff\xfe garbage \x1b[31m";
    expectEveryCommandRefuses("capture.json ist kein gültiges JSON (Fehler bei Byte 1)");
    for (const std::string& command : commands()) {
        const CliRun run = runCli(command, hangLimitSeconds);
        EXPECT_EQ(run.err.find("garbage"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("parse error"), std::string::npos) << run.err;
    }
}

// The first hundred are used, and the command says so; the file is left as it is.
TEST_F(UntrustedFolder, AThousandMasksUseTheFirstHundred) {
    std::string masks;
    for (int i = 0; i < 1000; ++i)
        masks += std::string(i ? "," : "") + R"({"x": 0.1, "y": 0.1, "width": 0.5, "height": 0.5})";
    std::ofstream(folder / "project.json", std::ios::trunc)
        << R"({"exportHeight": 180, "masks": [)" + masks + "]}";
    const auto written = fs::file_size(folder / "project.json");
    for (const std::string& command : commands()) {
        if (command.starts_with("check") || command.starts_with("inspect"))
            continue; // neither draws masks
        const CliRun run = runCli(command, hangLimitSeconds);
        ASSERT_NE(run.status, -1) << command << " hung";
        EXPECT_EQ(run.status, 0) << command << "\n" << run.err;
        EXPECT_NE(run.err.find("Hinweis: project.json enthält 1000 Masken; verwendet werden die "
                               "ersten 100."),
                  std::string::npos)
            << run.err;
    }
    EXPECT_EQ(fs::file_size(folder / "project.json"), written);
}

TEST_F(UntrustedFolder, AMissingFolderIsReportedAsSuch) {
    fs::remove_all(folder);
    expectEveryCommandRefuses("Der Aufnahmeordner „" + folder.string() + "“ existiert nicht.");
}

} // namespace
} // namespace spulwerk
