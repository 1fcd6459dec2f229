// OutputFile: the target changes only by a complete rename, and no temporary file is left on
// any way out.
#include "base/OutputFile.h"
#include "base/TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace spulwerk {
namespace {

size_t entries(const std::filesystem::path& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

TEST(OutputFile, TheTargetChangesOnlyOnCommitAndALinkIsReplacedNotWrittenThrough) {
    test::TestFolder folder;
    test::TestFolder outside;
    const auto victim = outside.write("victim", "keep me");
    const auto target = folder.path() / "out.mov";
    std::filesystem::create_symlink(victim, target);

    Result<OutputFile> created = OutputFile::create(target);
    ASSERT_TRUE(created) << created.error().message;
    OutputFile file = std::move(created).value();
    EXPECT_EQ(file.temporary().parent_path(), folder.path());
    std::ofstream(file.temporary(), std::ios::binary) << "new movie";
    EXPECT_TRUE(std::filesystem::is_symlink(target));

    ASSERT_TRUE(file.commit());
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(test::TestFolder::read(target), "new movie");
    EXPECT_EQ(test::TestFolder::read(victim), "keep me");
    EXPECT_EQ(entries(folder.path()), 1u);
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(OutputFile, AbandonedFilesGoAndTheEarlierTargetStays) {
    test::TestFolder folder;
    const auto target = folder.write("out.mov", "earlier");
    {
        Result<OutputFile> created = OutputFile::create(target);
        ASSERT_TRUE(created);
        std::ofstream(created.value().temporary()) << "half";
    }
    Result<OutputFile> created = OutputFile::create(target);
    ASSERT_TRUE(created);
    OutputFile moved = std::move(created).value();
    moved.discard();
    EXPECT_FALSE(moved.commit());
    EXPECT_EQ(test::TestFolder::read(target), "earlier");
    EXPECT_EQ(entries(folder.path()), 1u);

    // A folder that is not there: the target's name and the system's reason, in German.
    Result<OutputFile> missing = OutputFile::create(folder.path() / "gone" / "out.mov");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "out.mov: Die Datei oder der Ordner existiert nicht");
}

TEST(OutputFile, TemporariesOfAKilledRunGoWhileALiveWritersStays) {
    test::TestFolder folder;
    const auto target = folder.path() / "out.mov";
    // What a run killed while writing leaves: nobody holds these any more.
    const auto killed = folder.write("out.mov.tmp-a1b2c3", "half a movie");
    // Not ours to touch: another target's leftover and a file that only looks alike.
    const auto other = folder.write("other.mov.tmp-a1b2c3", "x");
    const auto lookalike = folder.write("out.mov.tmp-notours", "x");

    Result<OutputFile> created = OutputFile::create(target);
    ASSERT_TRUE(created) << created.error().message;
    OutputFile running = std::move(created).value();
    EXPECT_FALSE(std::filesystem::exists(killed));

    created = OutputFile::create(target);
    ASSERT_TRUE(created) << created.error().message;
    OutputFile second = std::move(created).value();
    EXPECT_TRUE(std::filesystem::exists(running.temporary()));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::exists(lookalike));
    EXPECT_TRUE(running.commit());
    EXPECT_TRUE(second.commit());
    EXPECT_EQ(entries(folder.path()), 3u);
}

} // namespace
} // namespace spulwerk
