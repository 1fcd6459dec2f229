// What the editor says once when it opens a folder: a recording completed after an
// interruption, and a project.json with more masks than are used. Both stand in the status
// line of the window that opened the folder until the first export replaces them.
#include "StudioTestFolder.h"

#include "recording/CaptureInfo.h"
#include "recording/CaptureJournal.h"
#include "studio/OpeningNotice.h"

#include <fstream>

namespace spulwerk::test {
namespace {

TEST(OpeningNotice, SaysWhatHappenedToTheFolderOnceOrNothing) {
    EXPECT_EQ(openingNotice(false, 0), "");
    EXPECT_EQ(openingNotice(true, 0), "Aufnahme wurde nach einem Abbruch wiederhergestellt.");
    EXPECT_EQ(openingNotice(false, 50),
              "project.json enthält 150 Masken; verwendet werden die ersten 100.");
}

// Such a folder did not open at all: the composition refused more than 100 masks, and the
// completion after an interruption reached only the log.
TEST(OpeningNotice, AnInterruptedRecordingWithManyMasksOpensWithTheFirstHundredAndSaysBoth) {
    testApplication();
    TestFolder folder;
    const std::filesystem::path recording = folder.path() / "recording";
    Result<void> written = writeDemoRecording(recording, studioDemo(1));
    ASSERT_TRUE(written) << written.error().message;
    const CaptureInfo info = CaptureInfo::load(recording);
    // What a recorder killed after its first picture leaves beside the movie.
    std::ofstream(recording / CaptureJournal::fileName)
        << CaptureJournal::timeBaseLine({info.t0HostClock, info.t0MediaTime}) << "\n";
    ProjectSettings settings;
    settings.masks.assign(150, MaskRect{0.1, 0.1, 0.2, 0.2});
    ASSERT_TRUE(settings.save(recording));

    auto composition = std::make_shared<Composition>(recording, 640, 360);
    EXPECT_EQ(composition->settings().masks.size(), 100u);
    const EditSession session(composition, nullptr);
    EXPECT_EQ(session.exportState().status,
              "Aufnahme wurde nach einem Abbruch wiederhergestellt.\n"
              "project.json enthält 150 Masken; verwendet werden die ersten 100.");
    // Said once: a second window on the same folder finds it completed.
    auto again = std::make_shared<Composition>(recording, 640, 360);
    EXPECT_EQ(EditSession(again, nullptr).exportState().status,
              "project.json enthält 150 Masken; verwendet werden die ersten 100.");
}

} // namespace
} // namespace spulwerk::test
