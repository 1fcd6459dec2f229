// spulwerk-cli export and still as a subprocess: exit statuses, the texts on standard output
// and standard error, the run-only overrides and the written files; export and check
// interrupted by a signal, and two exports at once.
#include "base/TestFolder.h"
#include "demo/DemoRecording.h"
#include "media/MovieAsset.h"
#include "media/VideoReader.h"
#include "support/CliRun.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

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

namespace spulwerk {
namespace {

// The files of a folder whose names start with `prefix`: the output and any temporary file.
std::vector<std::string> filesStartingWith(const std::filesystem::path& folder,
                                           const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(prefix))
            names.push_back(entry.path().filename().string());
    return names;
}

int videoFrames(const std::filesystem::path& movie) {
    auto reader = VideoReader::open(movie);
    if (!reader)
        return -1;
    int frames = 0;
    while (reader.value()->copyNextFrame())
        ++frames;
    return reader.value()->status() == ReaderStatus::completed ? frames : -1;
}

struct InterruptCase {
    const char* name;
    std::string command; // the folder is added after the command word
    std::string options; // of the interrupted run, to make it long
    std::string output;
    int signal;
    std::string answer;
};

void PrintTo(const InterruptCase& c, std::ostream* os) {
    *os << c.name;
}

class InterruptedRun : public testing::TestWithParam<InterruptCase> {};

// A run interrupted while it writes keeps the earlier good file byte for byte, leaves no
// temporary file and says so with status 130.
TEST_P(InterruptedRun, KeepsTheEarlierFileAndLeavesNoTemporaryFile) {
    const InterruptCase& c = GetParam();
    test::TestFolder scratch;
    const std::filesystem::path recording = scratch.path() / "recording";
    DemoOptions options;
    options.seconds = 20; // long enough that the signal comes while the movie is written
    options.width = 320;
    options.height = 180;
    options.fps = 30;
    options.encoder = VideoEncoder::libx264;
    ASSERT_TRUE(writeDemoRecording(recording, options));
    // The earlier good file, quickly: a small picture.
    scratch.write("recording/project.json", R"({"exportHeight": 360})");
    const std::string arguments = c.command + " " + test::quoted(recording);
    ASSERT_EQ(runCli(arguments).status, 0);
    const std::filesystem::path output = recording / c.output;
    const std::string earlier = test::TestFolder::read(output);
    ASSERT_FALSE(earlier.empty());

    test::CliChild child(arguments + c.options);
    // The temporary file appears once the writer has started: the signal handlers are in
    // place by then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (filesStartingWith(recording, c.output).size() < 2 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(filesStartingWith(recording, c.output).size(), 2u) << "no temporary file seen";
    kill(child.pid(), c.signal);
    CliRun run = child.wait(60);
    EXPECT_EQ(run.status, 130) << run.out << run.err;
    EXPECT_EQ(run.err, c.answer + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(filesStartingWith(recording, c.output), std::vector<std::string>{c.output});
    EXPECT_TRUE(test::TestFolder::read(output) == earlier) << "the earlier file changed";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, InterruptedRun,
    testing::Values(InterruptCase{"exportBySigint", "export", " --height 1080", "studio-output.mp4",
                                  SIGINT, "Export abgebrochen."},
                    InterruptCase{"checkBySigterm", "check", "", "test-output.mov", SIGTERM,
                                  "Prüfvideo abgebrochen."}),
    [](const testing::TestParamInfo<InterruptCase>& param) { return param.param.name; });

// Two exports of one folder at once: each writes its own temporary file and renames it whole,
// so both succeed and the movie in place is one complete movie, never a mix.
TEST_F(StudioExportCli, TwoExportsAtOnceLeaveOneCompleteMovie) {
    test::CliChild first("export " + quoted());
    test::CliChild second("export " + quoted());
    CliRun one = first.wait(120);
    CliRun two = second.wait(120);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(filesStartingWith(recording, "studio-output"),
              std::vector<std::string>{"studio-output.mp4"});
    EXPECT_EQ(videoFrames(recording / "studio-output.mp4"), 30);
}

} // namespace
} // namespace spulwerk
