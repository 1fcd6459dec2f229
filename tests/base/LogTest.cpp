// The diagnostic log as a file: entry format, where it lives, and entries from many threads.
// Each test runs in its own process, so each sets its own XDG_STATE_HOME before the first use.
#include "base/Log.h"

#include "base/TestFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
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

const std::regex stamped(R"(\d\d:\d\d:\d\d\.\d\d\d \[(\w+)\] (.*))");

TEST_F(LogFile, FirstEntryCreatesTheFolderAndTheFile) {
    EXPECT_FALSE(fs::exists(state.path() / "state"));
    Log::write("Region", "Nutzer bereit, zeige Overlay");
    Log::flush();
    EXPECT_EQ(Log::url(), state.path() / "state" / "Spulwerk" / "Spulwerk.log");
    const std::string text = TestFolder::read(Log::url());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        text, match,
        std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d \[Region\] Nutzer bereit, zeige Overlay\n)")))
        << text;
}

TEST_F(LogFile, StampIsTheLocalTimeOfDay) {
    setenv("TZ", "UTC0", 1);
    tzset();
    const time_t before = time(nullptr);
    Log::write("Capture", "x");
    Log::flush();
    const time_t after = time(nullptr);
    const std::string line = lines().at(0);
    const int seconds = std::stoi(line.substr(0, 2)) * 3600 + std::stoi(line.substr(3, 2)) * 60 +
                        std::stoi(line.substr(6, 2));
    const int low = static_cast<int>(before % 86400), high = static_cast<int>(after % 86400);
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
    EXPECT_TRUE(std::regex_match(all[0], std::regex(R"(.{12} \[Capture\] Fehler:)")));
    EXPECT_EQ(all[1], "zweite Zeile"); // only the first line carries time and category
    EXPECT_TRUE(std::regex_match(all[2], std::regex(R"(.{12} \[Editor\] )")));
    EXPECT_TRUE(std::regex_match(all[3], std::regex(R"(.{12} \[Studio\] 100 % \[fertig\] "ok")")));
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
    const std::regex entry(R"(\d\d:\d\d:\d\d\.\d\d\d \[T(\d)\] (\d+) x{300})");
    for (const std::string& line : all) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, entry)) << line.substr(0, 80);
        const int writer = std::stoi(match[1]);
        ASSERT_EQ(std::stoi(match[2]), next[writer]) << "thread " << writer;
        ++next[writer];
    }
}

TEST_F(LogFile, AnUnwritableFolderLosesEntriesQuietly) {
    // The log's folder name is taken by a file: nothing can be written, nothing is reported.
    state.write("state/Spulwerk", "in the way");
    Log::write("Capture", "verloren");
    Log::flush();
    EXPECT_EQ(TestFolder::read(state.path() / "state" / "Spulwerk"), "in the way");
}

} // namespace
