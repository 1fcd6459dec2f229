// Folder names, the recordings root, and keeping paths from a folder's JSON inside it.
#include "recording/RecordingFolder.h"

#include "base/TestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

using namespace spulwerk;
using spulwerk::test::TestFolder;
namespace fs = std::filesystem;

namespace {

std::chrono::system_clock::time_point utc(int year, int month, int day, int hour, int minute,
                                          int second) {
    using namespace std::chrono;
    return sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute) +
           seconds(second);
}

TEST(RecordingFolderName, IsTheLocalStartTime) {
    // POSIX zone strings, so the test needs no zone database.
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(recordingFolderName(utc(2025, 3, 14, 9, 26, 53)), "2025-03-14_09-26-53");
    EXPECT_EQ(recordingFolderName(utc(2025, 3, 14, 9, 26, 53) + std::chrono::milliseconds(999)),
              "2025-03-14_09-26-53");
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_EQ(recordingFolderName(utc(2025, 3, 14, 8, 26, 53)), "2025-03-14_09-26-53");
    EXPECT_EQ(recordingFolderName(utc(2024, 12, 31, 23, 5, 1)), "2025-01-01_00-05-01");
}

TEST(RecordingsRoot, IsSpulwerkInTheVideosFolderAndIsCreatedOnDemand) {
    TestFolder home;
    setenv("HOME", home.path().c_str(), 1);
    // No user-dirs.dirs here: the videos folder is the conventional ~/Videos.
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    EXPECT_EQ(recordingsRoot(), home.path() / "Videos" / "Spulwerk");
    EXPECT_FALSE(fs::exists(recordingsRoot()));
    EXPECT_EQ(ensureRecordingsRoot(), home.path() / "Videos" / "Spulwerk");
    EXPECT_TRUE(fs::is_directory(home.path() / "Videos" / "Spulwerk"));
    EXPECT_NO_THROW(ensureRecordingsRoot());
}

TEST(RecordingsRoot, FollowsTheUsersVideosFolderSetting) {
    TestFolder home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    home.write("config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    EXPECT_EQ(recordingsRoot(), home.path() / "Filme" / "Spulwerk");
}

TEST(RecordingsRoot, ThatCannotBeCreatedGivesAGermanMessage) {
    TestFolder home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    home.write("Videos", "a file in the way");
    try {
        (void)ensureRecordingsRoot();
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("kann nicht angelegt werden"), std::string::npos)
            << error.what();
    }
}

TEST(RecordingFolderCheck, NeedsARegularSourceMovie) {
    TestFolder folder;
    EXPECT_FALSE(isRecordingFolder(folder));
    fs::create_directory(folder.path() / "source.mov");
    EXPECT_FALSE(isRecordingFolder(folder));
    fs::remove(folder.path() / "source.mov");
    folder.write("source.mov", "");
    EXPECT_TRUE(isRecordingFolder(folder));
    EXPECT_FALSE(isRecordingFolder(folder.path() / "missing"));
}

// A recording folder as someone else might have sent it, beside a file that must stay out of
// reach.
class InsideFolder : public testing::Test {
protected:
    void SetUp() override {
        folder = base.path() / "rec";
        base.write("rec/webcam.mov", "movie");
        base.write("rec/cursors/c0.png", "png");
        base.write("secret.txt", "secret");
        base.write("rec-other/c9.png", "neighbour");
        fs::create_symlink(base.path() / "secret.txt", folder / "cursors" / "out.png");
        fs::create_symlink("../../secret.txt", folder / "cursors" / "relative-out.png");
        fs::create_symlink("../rec-other/c9.png", folder / "neighbour.png");
        fs::create_symlink("c0.png", folder / "cursors" / "alias.png");
        fs::create_symlink("missing.png", folder / "cursors" / "dangling.png");
        ASSERT_EQ(mkfifo((folder / "pipe.mov").c_str(), 0600), 0);
    }

    TestFolder base;
    fs::path folder;
};

TEST_F(InsideFolder, AcceptsOnlyExistingRegularFilesInside) {
    const fs::path real = fs::canonical(folder);
    EXPECT_EQ(resolveInsideFolder(folder, "webcam.mov"), real / "webcam.mov");
    EXPECT_EQ(resolveInsideFolder(folder, "./cursors/c0.png"), real / "cursors" / "c0.png");
    EXPECT_EQ(resolveInsideFolder(folder, "cursors//c0.png"), real / "cursors" / "c0.png");
    EXPECT_EQ(resolveInsideFolder(folder, "cursors/alias.png"), real / "cursors" / "c0.png");
}

TEST_F(InsideFolder, RefusesWhatLeavesTheFolderOrIsNoFile) {
    const struct {
        std::string relative;
        const char* why;
    } refused[] = {
        {"", "empty"},
        {"/etc/passwd", "absolute"},
        {(folder / "webcam.mov").string(), "absolute inside"},
        {"../secret.txt", "leaves with .."},
        {"cursors/../webcam.mov", ".. that would come back"},
        {"cursors/out.png", "link to an absolute path outside"},
        {"cursors/relative-out.png", "relative link outside"},
        {"neighbour.png", "link into a folder whose name starts like this one"},
        {"cursors/dangling.png", "dangling link"},
        {"missing.png", "missing"},
        {"cursors", "a folder"},
        {".", "the folder itself"},
        {"pipe.mov", "a FIFO"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(resolveInsideFolder(folder, c.relative), std::nullopt) << c.why;
    using namespace std::string_view_literals;
    EXPECT_EQ(resolveInsideFolder(folder, "webcam.mov\0/../../secret.txt"sv), std::nullopt);
}

TEST_F(InsideFolder, WorksWhenTheFolderIsReachedThroughALink) {
    fs::create_directory_symlink(folder, base.path() / "shortcut");
    EXPECT_EQ(resolveInsideFolder(base.path() / "shortcut", "webcam.mov"),
              fs::canonical(folder) / "webcam.mov");
    EXPECT_EQ(resolveInsideFolder(base.path() / "shortcut", "cursors/out.png"), std::nullopt);
}

} // namespace
