// spulwerk-cli export and still as a subprocess: exit statuses, the texts on standard output
// and standard error, the run-only overrides and the written files.
#include "base/TestFolder.h"
#include "demo/DemoRecording.h"
#include "media/MovieAsset.h"
#include "support/CliRun.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <fstream>
#include <sstream>

namespace spulwerk {
namespace {

using test::CliRun;
using test::runCli;

class StudioExportCli : public testing::Test {
protected:
    void SetUp() override {
        recording = scratch.path() / "recording";
        DemoOptions options;
        options.seconds = 1;
        options.width = 320;
        options.height = 180;
        options.fps = 30;
        options.encoder = VideoEncoder::libx264;
        options.webcam = true;
        Result<void> written = writeDemoRecording(recording, options);
        ASSERT_TRUE(written) << written.error().message;
        scratch.write("recording/project.json",
                      R"({"exportHeight": 360, "exportFormat": "mp4", "zooms": []})");
    }
    std::string quoted() const { return test::quoted(recording); }

    test::TestFolder scratch;
    std::filesystem::path recording;
};

TEST_F(StudioExportCli, ExportPrintsTheResultAndOverridesOnlyThisRun) {
    const std::string before = [&] {
        std::ifstream in(recording / "project.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }();
    CliRun run = runCli("export " + quoted() + " --height 1080 --format mov");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Fertig: 1.0 s, 0 Zooms – studio-output.mov\n");
    EXPECT_EQ(run.err, ""); // no progress bar: standard error is not a terminal
    auto asset = MovieAsset::open(recording / "studio-output.mov");
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset.value().tracks(TrackType::video).at(0).width, 1920);
    EXPECT_EQ(asset.value().tracks(TrackType::video).at(0).height, 1080);
    EXPECT_FALSE(std::filesystem::exists(recording / "studio-output.mp4"));
    std::ifstream in(recording / "project.json");
    std::stringstream after;
    after << in.rdbuf();
    EXPECT_EQ(after.str(), before);
}

TEST_F(StudioExportCli, ExportFailureAndWrongArguments) {
    struct Case {
        std::string arguments;
        int status;
        std::string errStart;
    };
    const std::vector<Case> cases = {
        {"export", 2, "spulwerk-cli export: der Aufnahmeordner fehlt"},
        {"export " + quoted() + " --height 720", 2, "spulwerk-cli export: --height"},
        {"export " + quoted() + " --format avi", 2, "spulwerk-cli export: --format"},
        {"export " + quoted() + " --fast", 2, "spulwerk-cli export: unbekannte Option --fast"},
        {"export " + quoted() + "/missing", 1, "Export fehlgeschlagen: "},
        {"still " + quoted() + " --out x.png", 2, "spulwerk-cli still: --at fehlt"},
        {"still " + quoted() + " --at 0.5", 2, "spulwerk-cli still: --out fehlt"},
        {"still " + quoted() + " --at 0.5 --out x.png --height 0", 2,
         "spulwerk-cli still: --height"},
        {"still " + quoted() + "/missing --at 0.5 --out x.png", 1, "Standbild fehlgeschlagen: "},
    };
    for (const Case& c : cases) {
        CliRun run = runCli(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.arguments;
    }
}

TEST_F(StudioExportCli, EverythingCutAwayIsReportedAsFailure) {
    scratch.write("recording/project.json", R"({"cuts": [{"start": 0, "end": 2}]})");
    CliRun run = runCli("export " + quoted());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "Export fehlgeschlagen: Es bleibt nichts übrig - alles ist weggeschnitten.\n");
}

TEST_F(StudioExportCli, StillWritesAPngOfTheCanvas) {
    const std::filesystem::path png = scratch.path() / "still.png";
    CliRun run =
        runCli("still " + quoted() + " --at 0.8 --height 360 --webcam --out " + test::quoted(png));
    ASSERT_EQ(run.status, 0) << run.err;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(surface), 640);
    EXPECT_EQ(cairo_image_surface_get_height(surface), 360);
    cairo_surface_destroy(surface);
}

} // namespace
} // namespace spulwerk
