// The exported movie names its colours completely, as ffprobe reads them from the file: a
// player that finds only some of the tags guesses the rest and shifts every colour.
#include "base/TestFolder.h"
#include "support/CliRun.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace spulwerk {
namespace {

using test::CliRun;
using test::quoted;
using test::runCli;

nlohmann::json probeVideoStream(const std::filesystem::path& movie) {
    const std::string command = "ffprobe -v error -select_streams v:0 -show_streams -of json " +
                                quoted(movie) + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()))
        text += buffer;
    const nlohmann::json probed = nlohmann::json::parse(text, nullptr, false);
    if (probed.is_discarded() || !probed.contains("streams") || probed["streams"].empty())
        return {};
    return probed["streams"][0];
}

TEST(ExportColourTags, PrimariesTransferMatrixAndRangeAreAllTagged) {
    test::TestFolder scratch;
    const auto folder = scratch.path() / "recording";
    const CliRun made = runCli("demo " + quoted(folder) + " --seconds 1 --size 640x360 --no-audio");
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* format : {"mp4", "mov"}) {
        const CliRun exported =
            runCli("export " + quoted(folder) + " --height 1080 --format " + format);
        ASSERT_EQ(exported.status, 0) << exported.err;
        const nlohmann::json stream =
            probeVideoStream(folder / (std::string("studio-output.") + format));
        ASSERT_FALSE(stream.is_null()) << format;
        EXPECT_EQ(stream.value("color_primaries", ""), "bt709") << format;
        EXPECT_EQ(stream.value("color_transfer", ""), "bt709") << format;
        EXPECT_EQ(stream.value("color_space", ""), "smpte170m") << format;
        EXPECT_EQ(stream.value("color_range", ""), "tv") << format;
    }
}

} // namespace
} // namespace spulwerk
