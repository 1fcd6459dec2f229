// main() of the test programs with a private log.
#include "support/PrivateLog.h"

#include "base/Log.h"
#include "base/TestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace spulwerk::test {

namespace {

std::uintmax_t logSize() {
    Log::flush();
    std::error_code missing;
    const std::uintmax_t size = std::filesystem::file_size(Log::url(), missing);
    return missing ? 0 : size;
}

std::uintmax_t testStart = 0;

// Entries of earlier tests still on their way are flushed before the mark.
class MarkEachTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { testStart = logSize(); }
};

} // namespace

std::string logOfThisTest() {
    Log::flush();
    std::ifstream in(Log::url(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(testStart));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace spulwerk::test

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const spulwerk::test::TestFolder state;
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    testing::UnitTest::GetInstance()->listeners().Append(new spulwerk::test::MarkEachTest);
    return RUN_ALL_TESTS();
}
