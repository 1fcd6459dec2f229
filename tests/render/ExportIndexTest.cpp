// The exported movie carries its index before the media data, in both formats, so that it
// plays while it downloads.
#include "base/TestFolder.h"
#include "support/CliRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace spulwerk {
namespace {

using test::CliRun;
using test::runCli;

// The top-level box types of an ISO/QuickTime file, in file order.
std::vector<std::string> topLevelBoxes(const std::string& bytes) {
    std::vector<std::string> boxes;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        uint64_t size = 0;
        for (int i = 0; i < 4; ++i)
            size = size << 8 | static_cast<uint8_t>(bytes[at + i]);
        boxes.push_back(bytes.substr(at + 4, 4));
        if (size == 1 && at + 16 <= bytes.size()) { // 64-bit size
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | static_cast<uint8_t>(bytes[at + i]);
        }
        if (size < 8)
            break;
        at += size;
    }
    return boxes;
}

TEST(ExportIndex, MovieIndexComesBeforeTheMediaDataInMp4AndMov) {
    test::TestFolder scratch;
    const std::string folder = test::quoted(scratch.path() / "recording");
    ASSERT_EQ(runCli("demo " + folder + " --seconds 1 --size 320x180").status, 0);
    scratch.write("recording/project.json", R"({"exportHeight": 180})");
    for (const char* format : {"mp4", "mov"}) {
        SCOPED_TRACE(format);
        const CliRun run = runCli("export " + folder + " --format " + format);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> boxes = topLevelBoxes(test::TestFolder::read(
            scratch.path() / "recording" / (std::string("studio-output.") + format)));
        const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
        const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
        ASSERT_NE(moov, boxes.end());
        ASSERT_NE(mdat, boxes.end());
        EXPECT_LT(moov, mdat);
    }
}

} // namespace
} // namespace spulwerk
