// spulwerk-cli inspect, run as a user runs it: exit statuses, messages and the JSON it prints.
#include "recording/CaptureInfo.h"
#include "recording/PointerTrack.h"
#include "support/CliRun.h"
#include "support/PointerSamples.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace spulwerk;
using nlohmann::json;

namespace {

using test::CliRun;
using test::runCli;

class InspectCommand : public testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("inspect-" + std::to_string(getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        CaptureInfo info;
        info.pixelWidth = 1920;
        info.pixelHeight = 1080;
        info.duration = 20;
        info.save(folder_);
        PointerTrack track;
        auto sample = [](double t, double px, double py, PointerKind kind) {
            PointerSample s = test::pointerAt(t, px, py, kind);
            s.nx = px / 1920;
            s.ny = py / 1080;
            return s;
        };
        track.events = {
            sample(0.5, 100, 100, PointerKind::move), sample(1.0, 200, 300, PointerKind::down),
            sample(1.1, 200, 300, PointerKind::up), sample(4.0, 900, 500, PointerKind::down)};
        track.save(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void writeProject(const std::string& text) { std::ofstream(folder_ / "project.json") << text; }

    std::filesystem::path folder_;
};

TEST_F(InspectCommand, PrintsTheStudiosComputation) {
    writeProject(R"({"cuts": [{"start": 5, "end": 8}], "tempo": "ruhig"})");
    CliRun run = runCli("inspect " + folder_.string() + " --times 1.15,-1 --output-times 5,100");
    ASSERT_EQ(run.status, 0) << run.err;
    json out = json::parse(run.out);

    ASSERT_EQ(out["zooms"].size(), 1u);
    // Tempo "ruhig" stretches the zoom-in to 0.945 s: 1.0 + 0.15 - 0.945.
    EXPECT_DOUBLE_EQ(out["zooms"][0]["start"].get<double>(), 1.0 + 0.15 - 0.7 * 1.35);
    EXPECT_EQ(out["zooms"][0]["end"].get<double>(), 6.0);
    EXPECT_EQ(out["zooms"][0]["focus"].size(), 3u); // first click, then a pan
    EXPECT_EQ(out["zoomEvents"].size(), 1u);
    EXPECT_EQ(out["keptSegments"], json::parse("[[0.0, 5.0], [8.0, 20.0]]"));
    EXPECT_EQ(out["outputDuration"].get<double>(), 17.0);
    EXPECT_EQ(out["effectiveStart"].get<double>(), 0.0);
    EXPECT_EQ(out["effectiveEnd"].get<double>(), 20.0);

    ASSERT_EQ(out["camera"].size(), 2u);
    EXPECT_EQ(out["camera"][0]["scale"].get<double>(), 1.6);
    EXPECT_EQ(out["camera"][0]["focusX"].get<double>(), 200.0);
    EXPECT_EQ(out["camera"][1]["scale"].get<double>(), 1.0);
    EXPECT_TRUE(out["cursor"][0].contains("x"));
    EXPECT_EQ(out["sourceTimes"][0]["sourceTime"].get<double>(), 8.0);
    EXPECT_EQ(out["sourceTimes"][1]["sourceTime"].get<double>(), 20.0);
}

TEST_F(InspectCommand, NumbersReadBackExactly) {
    CliRun run = runCli("inspect " + folder_.string() + " --times 0.1,3.3");
    ASSERT_EQ(run.status, 0) << run.err;
    json out = json::parse(run.out);
    EXPECT_EQ(out["camera"][0]["t"].get<double>(), 0.1);
    EXPECT_EQ(out["camera"][1]["t"].get<double>(), 3.3);
    EXPECT_FALSE(out.contains("sourceTimes"));
}

TEST_F(InspectCommand, WithoutPointerSamplesTheCursorHasOnlyItsTime) {
    PointerTrack().save(folder_);
    CliRun run = runCli("inspect " + folder_.string() + " --times 2");
    ASSERT_EQ(run.status, 0) << run.err;
    json out = json::parse(run.out);
    EXPECT_EQ(out["cursor"][0], json::parse(R"({"t": 2.0})"));
    EXPECT_TRUE(out["zooms"].empty());
}

TEST_F(InspectCommand, AnUnreadableRecordingFailsWithItsReason) {
    struct Case {
        const char* file;
        const char* content; // nullptr: remove the file
    };
    for (Case c : {Case{"capture.json", nullptr}, Case{"pointer.json", "{\"version\": 1}"},
                   Case{"capture.json", "not json"}}) {
        SetUp();
        if (c.content)
            std::ofstream(folder_ / c.file) << c.content;
        else
            std::filesystem::remove(folder_ / c.file);
        CliRun run = runCli("inspect " + folder_.string());
        EXPECT_EQ(run.status, 1) << c.file;
        EXPECT_TRUE(run.err.starts_with("Aufnahme kann nicht gelesen werden: ")) << run.err;
        EXPECT_NE(run.err.find(c.file), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
}

TEST_F(InspectCommand, WrongArgumentsGiveOneLineAndStatusTwo) {
    const std::string f = folder_.string();
    for (const std::string& arguments : std::vector<std::string>{
             "inspect", "inspect " + f + " --times 1,,2", "inspect " + f + " --times",
             "inspect " + f + " --bogus", "inspect " + f + " --times abc", "inspect a b",
             "nosuchcommand"}) {
        CliRun run = runCli(arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        const std::string help =
            arguments == "nosuchcommand" ? "spulwerk-cli --help" : "spulwerk-cli inspect --help";
        EXPECT_TRUE(run.err.ends_with(" (mehr mit \u201e" + help + "\u201c)\n")) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

} // namespace
