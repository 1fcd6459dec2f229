// spulwerk-cli demo, run as a user runs it: argument errors, a folder in the way, and a
// folder that the readers accept.
#include "base/TestFolder.h"
#include "recording/CaptureInfo.h"
#include "recording/PointerTrack.h"
#include "support/CliRun.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

using namespace spulwerk;

namespace {

using test::CliRun;
using test::runCli;

TEST(DemoCommand, WrongArgumentsPrintTheUsage) {
    test::TestFolder folder;
    const std::string target = (folder.path() / "rec").string();
    const std::string cases[] = {
        "",
        target + " other",
        target + " --seconds",
        target + " --seconds zehn",
        target + " --seconds 0",
        target + " --seconds 2 --seconds 3",
        target + " --size 1920",
        target + " --size 1920x",
        target + " --size 321x180",
        target + " --size 100x100",
        target + " --loud",
    };
    for (const std::string& arguments : cases) {
        const CliRun run = runCli("demo " + arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_TRUE(run.err.ends_with(" (mehr mit \u201espulwerk-cli demo --help\u201c)\n"))
            << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "rec"));
}

TEST(DemoCommand, AFolderThatIsNotEmptyFailsAndStaysAsItWas) {
    test::TestFolder folder;
    folder.write("notes.txt", "keep me");
    const CliRun run = runCli("demo " + folder.path().string() + " --seconds 1 --size 320x180");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Demo-Aufnahme fehlgeschlagen: Der Ordner „" + folder.path().string() +
                           "“ ist nicht leer.\n");
    EXPECT_EQ(test::TestFolder::read(folder.path() / "notes.txt"), "keep me");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(DemoCommand, WritesARecordingTheReadersAccept) {
    test::TestFolder folder;
    const std::filesystem::path target = folder.path() / "Demo";
    const CliRun run =
        runCli("demo " + target.string() + " --seconds 1 --size 320x180 --webcam --no-audio");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Demo-Aufnahme geschrieben"), std::string::npos);
    const CaptureInfo info = CaptureInfo::load(target);
    EXPECT_EQ(info.pixelWidth, 320);
    EXPECT_EQ(info.duration, 1.0);
    EXPECT_FALSE(info.systemAudio);
    EXPECT_FALSE(info.microphone);
    EXPECT_EQ(info.webcamFile, "webcam.mov");
    EXPECT_FALSE(PointerTrack::load(target).events.empty());
    for (const char* file : {"source.mov", "webcam.mov", "cursors/c0.png", "cursors/c1.png"})
        EXPECT_TRUE(std::filesystem::is_regular_file(target / file)) << file;
}

} // namespace
