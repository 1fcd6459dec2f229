// Whole-file writes: the target is replaced, nothing temporary stays behind, failures throw.
#include "base/AtomicFile.h"

#include "base/TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace spulwerk;
using spulwerk::test::TestFolder;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> result;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
}

TEST(AtomicFile, WritesANewFileAndReplacesAnOldOne) {
    TestFolder folder;
    const fs::path target = folder.path() / "capture.json";
    writeFileAtomically(target, "first");
    EXPECT_EQ(TestFolder::read(target), "first");
    writeFileAtomically(target, std::string("zwei\0drei", 9));
    EXPECT_EQ(TestFolder::read(target), std::string("zwei\0drei", 9));
    writeFileAtomically(target, "");
    EXPECT_EQ(TestFolder::read(target), "");
    EXPECT_EQ(names(folder), std::vector<std::string>{"capture.json"});
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

TEST(AtomicFile, ReplacesALinkItselfNotWhatItPointsTo) {
    TestFolder folder;
    folder.write("elsewhere.json", "keep");
    fs::create_symlink(folder.path() / "elsewhere.json", folder.path() / "project.json");
    writeFileAtomically(folder.path() / "project.json", "new");
    EXPECT_EQ(TestFolder::read(folder.path() / "elsewhere.json"), "keep");
    EXPECT_FALSE(fs::is_symlink(folder.path() / "project.json"));
    EXPECT_EQ(TestFolder::read(folder.path() / "project.json"), "new");
}

TEST(AtomicFile, FailureThrowsAndLeavesNothingBehind) {
    TestFolder folder;
    EXPECT_THROW(writeFileAtomically(folder.path() / "missing" / "capture.json", "x"),
                 std::system_error);
    // The target's name is taken by a folder: the rename fails after the data was written.
    fs::create_directory(folder.path() / "capture.json");
    try {
        writeFileAtomically(folder.path() / "capture.json", "x");
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("capture.json"), std::string::npos);
    }
    EXPECT_EQ(names(folder), std::vector<std::string>{"capture.json"});
    EXPECT_TRUE(fs::is_directory(folder.path() / "capture.json"));
}

} // namespace
