// Numbers no editor writes, in project.json and capture.json, through every command that reads
// them: each is read as the nearest value of its range or as the field's default, so that the
// export gives the movie of that value and nothing crashes, hangs or reports a false "Fertig".
#include "base/TestFolder.h"
#include "demo/DemoRecording.h"
#include "media/MovieAsset.h"
#include "support/CliRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>

namespace spulwerk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::CliRun;
using test::runCli;

// Long enough for a slow sanitizer build; only a hang gets near it.
constexpr int hangLimitSeconds = 60;
constexpr double recordingSeconds = 2;

struct HostileValue {
    const char* name;
    const char* file;    // "project.json" or "capture.json"
    const char* pointer; // where the value goes (a JSON pointer)
    const char* value;   // JSON text
    int exportStatus;    // 0: "Fertig", 3: finished with its gaps named, 1: refused
    double exportedSeconds = recordingSeconds;
    const char* exportSays = ""; // part of the export's message (exit 1 and 3)
};

void PrintTo(const HostileValue& c, std::ostream* out) {
    *out << c.name;
}

double trackSeconds(const fs::path& movie, TrackType type) {
    auto asset = MovieAsset::open(movie);
    if (!asset || asset.value().tracks(type).empty())
        return 0;
    return asset.value().tracks(type).front().durationSeconds;
}

class HostileValues : public testing::TestWithParam<HostileValue> {
protected:
    static void SetUpTestSuite() {
        pristine = new test::TestFolder();
        DemoOptions options;
        options.seconds = recordingSeconds;
        options.width = 320;
        options.height = 180;
        options.fps = 30;
        options.webcam = true;
        options.encoder = VideoEncoder::libx264;
        Result<void> written = writeDemoRecording(pristine->path() / "recording", options);
        ASSERT_TRUE(written) << written.error().message;
        std::ofstream(pristine->path() / "recording/project.json") << R"({"exportHeight": 180})";
    }
    static void TearDownTestSuite() {
        delete pristine;
        pristine = nullptr;
    }
    void SetUp() override {
        folder = scratch.path() / "recording";
        fs::copy(pristine->path() / "recording", folder, fs::copy_options::recursive);
    }
    CliRun run(const std::string& command) const {
        const CliRun result = runCli(command, hangLimitSeconds);
        EXPECT_NE(result.status, -1) << command << " hung";
        EXPECT_LT(result.status, 128) << command << " crashed\n" << result.err;
        return result;
    }

    static test::TestFolder* pristine;
    test::TestFolder scratch;
    fs::path folder;
};
test::TestFolder* HostileValues::pristine = nullptr;

TEST_P(HostileValues, AreReadWithinTheirRangeByEveryCommand) {
    const HostileValue& c = GetParam();
    const fs::path file = folder / c.file;
    json document = json::parse(test::TestFolder::read(file));
    document[json::json_pointer(c.pointer)] = json::parse(c.value);
    const std::string written = document.dump();
    std::ofstream(file, std::ios::trunc) << written;

    const std::string f = test::quoted(folder);
    const CliRun exported = run("export " + f);
    EXPECT_EQ(exported.status, c.exportStatus) << exported.out << exported.err;
    const fs::path movie = folder / "studio-output.mp4";
    if (exported.status == 0 || exported.status == 3) {
        const std::string seconds = std::to_string(c.exportedSeconds).substr(0, 3) + " s, ";
        EXPECT_NE(exported.out.find(
                      (exported.status == 0 ? "Fertig: " : "Exportiert mit Lücken: ") + seconds),
                  std::string::npos)
            << exported.out;
        EXPECT_NE(exported.out.find(c.exportSays), std::string::npos) << exported.out;
        // What the text says is what the movie holds, picture and sound.
        EXPECT_NEAR(trackSeconds(movie, TrackType::video), c.exportedSeconds, 0.1);
        EXPECT_NEAR(trackSeconds(movie, TrackType::audio), c.exportedSeconds, 0.1);
    } else {
        EXPECT_NE(exported.err.find(c.exportSays), std::string::npos) << exported.err;
        EXPECT_FALSE(fs::exists(movie));
    }
    for (const std::string& command : {"check " + f, "inspect " + f,
                                       "still " + f + " --at 0.5 --height 180 --out " +
                                           test::quoted(scratch.path() / "still.png")}) {
        const CliRun other = run(command);
        EXPECT_EQ(other.status, 0) << command << "\n" << other.err;
    }
    // Read, not rewritten: the file stays as it was until the user edits.
    EXPECT_EQ(test::TestFolder::read(file), written);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, HostileValues,
    testing::Values(
        // The audio writer refused the mix of a volume of -1e30, and the export then asked the
        // writer it had handed on for its error.
        HostileValue{"MicVolumeHugeNegative", "project.json", "/micVolume", "-1e30", 0},
        HostileValue{"MicVolumeLowestDouble", "project.json", "/micVolume", "-1e308", 0},
        HostileValue{"SystemVolumeHuge", "project.json", "/systemVolume", "1e308", 0},
        // The bubble's size went to cairo as it was and drew for minutes.
        HostileValue{"WebcamSizeBeyondInt64", "project.json", "/webcamSize", "9.2e18", 0},
        HostileValue{"WebcamSizeNegative", "project.json", "/webcamSize", "-1e300", 0},
        HostileValue{"WebcamZoomHuge", "project.json", "/webcamZoom", "1e300", 0},
        HostileValue{"WebcamCornerNegative", "project.json", "/webcamCorner", "-7", 0},
        // A start before the recording gave one frame, bad_alloc or a longer movie.
        HostileValue{"TrimStartHugeNegative", "project.json", "/trimStart", "-1e300", 0},
        HostileValue{"TrimStartMinusABillion", "project.json", "/trimStart", "-1e9", 0},
        HostileValue{"TrimStartMinusOne", "project.json", "/trimStart", "-1", 0},
        HostileValue{"TrimStartHuge", "project.json", "/trimStart", "1e300", 0, 0.5},
        HostileValue{"TrimEndHugeNegative", "project.json", "/trimEnd", "-1e300", 0},
        HostileValue{"TrimEndHuge", "project.json", "/trimEnd", "1e300", 0},
        HostileValue{"CutFromBeforeTheStart", "project.json", "/cuts",
                     R"([{"start": -1e300, "end": 0.5}])", 0, 1.5},
        HostileValue{"CutToBeyondTheEnd", "project.json", "/cuts",
                     R"([{"start": 1.0, "end": 1e300}])", 0, 1.0},
        HostileValue{"ZoomOfHugeNumbers", "project.json", "/zooms",
                     R"([{"start": -1e300, "end": 1e300, "scale": 1e300,
                          "focus": [{"t": -1e300, "x": 1e300, "y": -1e300}]}])",
                     0},
        HostileValue{"ZoomScaleHuge", "project.json", "/zoomScale", "1e300", 0},
        HostileValue{"ZoomScaleNegative", "project.json", "/zoomScale", "-1e300", 0},
        HostileValue{"SmoothingNegative", "project.json", "/smoothing", "-1e300", 0},
        HostileValue{"SmoothingHuge", "project.json", "/smoothing", "1e300", 0},
        HostileValue{"CursorScaleHuge", "project.json", "/cursorScale", "1e300", 0},
        HostileValue{"PaddingHuge", "project.json", "/padding", "1e300", 0},
        HostileValue{"PaddingNegative", "project.json", "/padding", "-1e300", 0},
        HostileValue{"CornerRadiusHuge", "project.json", "/cornerRadius", "1e308", 0},
        HostileValue{"BackgroundNegative", "project.json", "/backgroundRed", "-1e300", 0},
        HostileValue{"CropHuge", "project.json", "/cropTop", "1e300", 0},
        HostileValue{"CropNegative", "project.json", "/cropLeft", "-1e300", 0},
        HostileValue{"MaskOfHugeNumbers", "project.json", "/masks",
                     R"([{"x": -1e300, "y": 1e300, "width": 1e300, "height": -1e300}])", 0},
        HostileValue{"ExportHeightNegative", "project.json", "/exportHeight", "-180", 0},
        // Four weeks at most: the export ends where the picture does and says so.
        HostileValue{"DurationTwoToTheSixtyThird", "capture.json", "/duration",
                     "9223372036854775808", 3, recordingSeconds,
                     "die Aufnahme ist 2419200.00 s lang"},
        HostileValue{"DurationNegative", "capture.json", "/duration", "-1e300", 1, recordingSeconds,
                     "capture.json nennt keine brauchbare Dauer"},
        HostileValue{"WebcamOffsetHuge", "capture.json", "/webcamOffset", "1e300", 0},
        HostileValue{"WebcamOffsetHugeNegative", "capture.json", "/webcamOffset", "-1e300", 0},
        HostileValue{"HostClockHuge", "capture.json", "/t0HostClock", "1e300", 0},
        HostileValue{"DisplayHuge", "capture.json", "/displayX", "1e300", 0},
        HostileValue{"ContentWidthNegative", "capture.json", "/contentWidth", "-1e300", 0},
        HostileValue{"FramesWrittenNegative", "capture.json", "/framesWritten", "-5", 0}),
    [](const testing::TestParamInfo<HostileValue>& param) {
        return std::string(param.param.name);
    });

} // namespace
} // namespace spulwerk
