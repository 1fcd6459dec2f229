// spulwerk-cli under a German locale: the texts on standard output and in the log keep their
// decimal point, and the movies come out byte for byte as under the C locale (Qt adopts the
// user's locale when the program starts its event loop).
#include "base/TestFolder.h"
#include "support/CliRun.h"
#include "support/GermanLocale.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace spulwerk {
namespace {

using test::CliRun;
using test::quoted;
using test::runCli;
using testing::StartsWith;

// The log without its time stamps ("HH:mm:ss.SSS "), which differ from run to run.
// (A line filter rather than std::regex: libstdc++ 12's multiline scanner reads past its
// tables, which the sanitizer build reports.)
std::string withoutStamps(const std::string& log) {
    constexpr size_t stampLength = 12;
    std::istringstream lines(log);
    std::string out, line;
    while (std::getline(lines, line)) {
        const bool stamped = line.size() > stampLength && line[stampLength] == ' ' &&
                             line.find_first_not_of("0123456789:.") == stampLength;
        out += stamped ? line.substr(stampLength + 1) : line;
        out += '\n';
    }
    return out;
}

struct Outputs {
    CliRun exportRun, checkRun;
    std::string studioMovie, checkMovie;
};

TEST(CliUnderGermanLocale, TextsKeepTheirPointAndMoviesTheirBytes) {
    const test::GermanLocale& german = test::germanLocale();
    if (!german.available)
        GTEST_SKIP() << german.reason;
    test::TestFolder scratch;
    const std::filesystem::path recording = scratch.path() / "recording";
    CliRun demo = runCli("demo " + quoted(recording) + " --seconds 1 --size 320x180");
    ASSERT_EQ(demo.status, 0) << demo.err;

    auto runBoth = [&](const std::string& environment) {
        Outputs outputs;
        outputs.exportRun =
            runCli("export " + quoted(recording) + " --height 1080", 0, environment);
        outputs.checkRun = runCli("check " + quoted(recording), 0, environment);
        outputs.studioMovie = test::TestFolder::read(recording / "studio-output.mp4");
        outputs.checkMovie = test::TestFolder::read(recording / "test-output.mov");
        std::filesystem::remove(recording / "studio-output.mp4");
        std::filesystem::remove(recording / "test-output.mov");
        return outputs;
    };
    const Outputs plain = runBoth("LC_ALL=C");
    const Outputs local = runBoth(std::string("LC_ALL=") + test::germanLocaleName);

    ASSERT_EQ(local.exportRun.status, 0) << local.exportRun.err;
    ASSERT_EQ(local.checkRun.status, 0) << local.checkRun.err;
    EXPECT_THAT(local.exportRun.out, StartsWith("Fertig: 1.0 s, "));
    EXPECT_EQ(local.exportRun.out, plain.exportRun.out);
    EXPECT_THAT(local.checkRun.out, StartsWith("Prüfvideo fertig: 60 Bilder, 1.0 s\n"));
    EXPECT_EQ(local.checkRun.out, plain.checkRun.out);
    EXPECT_NE(local.checkRun.log.find("[Render] test-output.mov: 60 Bilder, 1.0 s\n"),
              std::string::npos)
        << local.checkRun.log;
    EXPECT_EQ(withoutStamps(local.exportRun.log), withoutStamps(plain.exportRun.log));
    EXPECT_EQ(withoutStamps(local.checkRun.log), withoutStamps(plain.checkRun.log));
    // x264 writes its settings into every stream with printf.
    ASSERT_FALSE(plain.studioMovie.empty());
    EXPECT_TRUE(local.studioMovie == plain.studioMovie);
    ASSERT_FALSE(plain.checkMovie.empty());
    EXPECT_TRUE(local.checkMovie == plain.checkMovie);
}

} // namespace
} // namespace spulwerk
