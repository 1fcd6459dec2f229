// The diagnostic log as a file: entry format, where it lives, and entries from many threads.
// Each test runs in its own process, so each sets its own XDG_STATE_HOME before the first use.
#include "base/Log.h"

#include "base/TestFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <thread>

using namespace spulwerk;
using spulwerk::test::TestFolder;
namespace fs = std::filesystem;

namespace {

class LogFile : public testing::Test {
protected:
    void SetUp() override { setenv("XDG_STATE_HOME", (state.path() / "state").c_str(), 1); }

    std::vector<std::string> lines() const {
        std::istringstream text(TestFolder::read(Log::url()));
        std::vector<std::string> result;
        for (std::string line; std::getline(text, line);)
            result.push_back(line);
        return result;
    }

    TestFolder state;
};

// One line of the file taken apart: "HH:mm:ss.SSS [Category] message".
struct Entry {
    std::string stamp, category, message;
    bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* out) {
    *out << e.stamp << " [" << e.category << "] " << e.message;
}

std::optional<Entry> parseEntry(const std::string& line) {
    static constexpr std::string_view shape = "dd:dd:dd.ddd [";
    if (line.size() < shape.size())
        return std::nullopt;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : line[i] != shape[i])
            return std::nullopt;
    }
    const size_t close = line.find("] ", shape.size());
    if (close == std::string::npos)
        return std::nullopt;
    return Entry{line.substr(0, 12), line.substr(shape.size(), close - shape.size()),
                 line.substr(close + 2)};
}

TEST_F(LogFile, FirstEntryCreatesTheFolderAndTheFile) {
    EXPECT_FALSE(fs::exists(state.path() / "state"));
    Log::write("Region", "Nutzer bereit, zeige Overlay");
    Log::flush();
    EXPECT_EQ(Log::url(), state.path() / "state" / "Spulwerk" / "Spulwerk.log");
    const std::string text = TestFolder::read(Log::url());
    ASSERT_TRUE(text.ends_with("\n")) << text;
    const std::optional<Entry> entry = parseEntry(text.substr(0, text.size() - 1));
    ASSERT_TRUE(entry) << text;
    EXPECT_EQ(entry->category, "Region");
    EXPECT_EQ(entry->message, "Nutzer bereit, zeige Overlay");
}

TEST_F(LogFile, StampIsTheLocalTimeOfDay) {
    // Five and a half hours east of UTC (POSIX writes the offset west-positive): a stamp in
    // UTC, or one off by whole hours only, cannot pass.
    constexpr int offsetSeconds = 5 * 3600 + 30 * 60;
    setenv("TZ", "XST-05:30", 1);
    tzset();
    // Read as the log reads the clock: time() may lag a few milliseconds behind it.
    const auto wallSeconds = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec;
    };
    const time_t before = wallSeconds();
    Log::write("Capture", "x");
    Log::flush();
    const time_t after = wallSeconds();
    const std::string line = lines().at(0);
    const int seconds = std::stoi(line.substr(0, 2)) * 3600 + std::stoi(line.substr(3, 2)) * 60 +
                        std::stoi(line.substr(6, 2));
    const int low = static_cast<int>((before + offsetSeconds) % 86400),
              high = static_cast<int>((after + offsetSeconds) % 86400);
    // Around midnight the day wraps; otherwise the stamp lies between the two readings.
    if (low <= high) {
        EXPECT_GE(seconds, low);
        EXPECT_LE(seconds, high);
    }
}

TEST_F(LogFile, MessagesAreWrittenVerbatim) {
    Log::write("Capture", "Fehler:\nzweite Zeile");
    Log::write("Editor", "");
    Log::write("Studio", "100 % [fertig] \"ok\"");
    Log::flush();
    const std::string text = TestFolder::read(Log::url());
    const std::vector<std::string> all = lines();
    ASSERT_EQ(all.size(), 4u) << text;
    EXPECT_EQ(parseEntry(all[0]), (Entry{all[0].substr(0, 12), "Capture", "Fehler:"}));
    EXPECT_EQ(all[1], "zweite Zeile"); // only the first line carries time and category
    EXPECT_EQ(parseEntry(all[2]), (Entry{all[2].substr(0, 12), "Editor", ""}));
    EXPECT_EQ(parseEntry(all[3]), (Entry{all[3].substr(0, 12), "Studio", "100 % [fertig] \"ok\""}));
    EXPECT_TRUE(text.ends_with("\"ok\"\n"));
    EXPECT_NE(text.find("[Editor] \n"), std::string::npos);
}

TEST_F(LogFile, AppendsAndStartsAFreshFileWhenTheOldOneWasDeleted) {
    Log::write("Capture", "eins");
    Log::write("Capture", "zwei");
    Log::flush();
    EXPECT_EQ(lines().size(), 2u);
    fs::remove(Log::url());
    Log::write("Device", "drei");
    Log::flush();
    const std::vector<std::string> after = lines();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_THAT(after[0], testing::EndsWith("[Device] drei"));
}

TEST_F(LogFile, EntriesFromManyThreadsStayWholeAndInOrderPerThread) {
    constexpr int threads = 8, perThread = 500;
    // Long messages make torn writes likely if entries were not serialised.
    const std::string padding(300, 'x');
    std::vector<std::thread> writers;
    for (int w = 0; w < threads; ++w)
        writers.emplace_back([w, &padding] {
            for (int i = 0; i < perThread; ++i)
                Log::write("T" + std::to_string(w), std::to_string(i) + " " + padding);
        });
    for (std::thread& writer : writers)
        writer.join();
    Log::flush();

    const std::vector<std::string> all = lines();
    ASSERT_EQ(all.size(), size_t(threads * perThread));
    std::vector<int> next(threads, 0);
    for (const std::string& line : all) {
        const std::optional<Entry> entry = parseEntry(line);
        ASSERT_TRUE(entry && entry->category.size() == 2 && entry->category[0] == 'T')
            << line.substr(0, 80);
        const int writer = entry->category[1] - '0';
        ASSERT_EQ(entry->message, std::to_string(next[writer]) + " " + padding)
            << "thread " << writer;
        ++next[writer];
    }
    EXPECT_EQ(next, std::vector<int>(threads, perThread));
}

void writeLateEntry() {
    Log::write("Test", "after the statics");
    Log::flush();
}

// An exit handler registered before the log's first use runs after the log's own statics
// would have been destroyed: its entry still goes to the log, and nowhere else.
TEST_F(LogFile, EntriesWrittenWhileTheProcessExitsReachTheFile) {
    const fs::path folder = state.path() / "cwd";
    fs::create_directories(folder);
    EXPECT_EXIT(
        {
            fs::current_path(folder);
            std::atexit(writeLateEntry);
            Log::write("Test", "first");
            Log::flush();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_THAT(lines(), testing::ElementsAre(testing::EndsWith("[Test] first"),
                                              testing::EndsWith("[Test] after the statics")));
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(LogFile, AnUnwritableFolderLosesEntriesQuietly) {
    // The log's folder name is taken by a file: nothing can be written, nothing is reported.
    state.write("state/Spulwerk", "in the way");
    Log::write("Capture", "verloren");
    Log::flush();
    EXPECT_EQ(TestFolder::read(state.path() / "state" / "Spulwerk"), "in the way");
}

} // namespace
