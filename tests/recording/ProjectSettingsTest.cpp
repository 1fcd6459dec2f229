// project.json: tolerant at the top level, strict inside the nested records, and the preset.
#include "recording/ProjectSettings.h"
#include "recording/ValueRanges.h"

#include "base/TestFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>

using namespace spulwerk;
using nlohmann::json;
using spulwerk::test::TestFolder;
using testing::HasSubstr;

namespace {

ProjectSettings edited() {
    ProjectSettings s;
    s.trimStart = 1.5;
    s.trimEnd = 40;
    s.cuts = {{3, 4.25}, {10, 12}};
    s.zooms = std::vector<ZoomSpec>{{2, 5, 2.2, {{2, 0.25, 0.75}, {4, 0.5, 0.5}}}, {8, 9, 1, {}}};
    s.zoomScale = 2.4;
    s.tempo = Tempo::ruhig;
    s.smoothing = 0.5;
    s.cursorScale = 2.6;
    s.backgroundRed = 1;
    s.backgroundGreen = 0;
    s.backgroundBlue = 0.5;
    s.padding = 0.14;
    s.cornerRadius = 0;
    s.systemVolume = 0;
    s.micVolume = 2;
    s.exportHeight = 2160;
    s.exportFormat = ExportFormat::mov;
    s.webcamEnabled = false;
    s.webcamSize = 0.45;
    s.webcamCorner = 3;
    s.webcamZoom = 2.2;
    s.cropTop = 0.1;
    s.cropBottom = 0.2;
    s.cropLeft = 0.3;
    s.cropRight = 0.4;
    s.masks = {{0.1, 0.2, 0.3, 0.4}};
    return s;
}

// Every default, as the file holds it; zooms are absent (automatic).
TEST(ProjectSettingsFile, DefaultsAreTheseValues) {
    const json expected = {
        {"version", 1},           {"trimStart", 0.0},
        {"trimEnd", 0.0},         {"cuts", json::array()},
        {"zoomScale", 1.6},       {"tempo", "normal"},
        {"smoothing", 0.88},      {"cursorScale", 1.7},
        {"backgroundRed", 0.13},  {"backgroundGreen", 0.16},
        {"backgroundBlue", 0.21}, {"padding", 0.055},
        {"cornerRadius", 26.0},   {"systemVolume", 1.0},
        {"micVolume", 1.0},       {"exportHeight", 1440},
        {"exportFormat", "mp4"},  {"webcamEnabled", true},
        {"webcamSize", 0.26},     {"webcamCorner", 0},
        {"webcamZoom", 1.0},      {"cropTop", 0.0},
        {"cropBottom", 0.0},      {"cropLeft", 0.0},
        {"cropRight", 0.0},       {"masks", json::array()},
    };
    const json defaults = json::parse(ProjectSettings().encode());
    for (const auto& [key, value] : expected.items())
        EXPECT_EQ(defaults.value(key, json()), value) << key;
    EXPECT_EQ(defaults.size(), expected.size());
    EXPECT_FALSE(ProjectSettings().zooms);
}

TEST(ProjectSettingsFile, EveryFieldRoundTripsThroughTheFolder) {
    TestFolder folder;
    const ProjectSettings settings = edited();
    ASSERT_TRUE(settings.save(folder));
    EXPECT_EQ(ProjectSettings::load(folder), settings);
    EXPECT_EQ(ProjectSettings::fileURL(folder), folder.path() / "project.json");
}

TEST(ProjectSettingsFile, EncodedTextHasEveryKeySorted) {
    const std::string text = edited().encode();
    const json document = json::parse(text);
    EXPECT_EQ(document.size(), 27u);
    std::vector<size_t> positions;
    for (const auto& [key, value] : document.items())
        positions.push_back(text.find("\n  \"" + key + "\":"));
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.front(), text.find("\n  \"backgroundBlue\""));
    EXPECT_EQ(document["tempo"], "ruhig");
    EXPECT_EQ(document["exportFormat"], "mov");
}

TEST(ProjectSettingsFile, AbsentAndEmptyZoomsAreWrittenAndReadBackDifferently) {
    ProjectSettings automatic;
    const std::string withoutKey = automatic.encode();
    EXPECT_THAT(withoutKey, testing::Not(HasSubstr("zooms")));
    EXPECT_THAT(withoutKey, testing::Not(HasSubstr("null")));
    EXPECT_EQ(json::parse(withoutKey).size(), 26u);

    ProjectSettings none;
    none.zooms.emplace();
    const std::string emptyList = none.encode();
    EXPECT_THAT(emptyList, HasSubstr("\"zooms\": []"));

    EXPECT_EQ(ProjectSettings::decode(withoutKey)->zooms, std::nullopt);
    EXPECT_EQ(ProjectSettings::decode(emptyList)->zooms, std::vector<ZoomSpec>{});
}

struct DecodeCase {
    const char* name;
    const char* text;
    // nullptr: decodes as nothing (load gives all defaults); otherwise changes the defaults.
    std::function<void(ProjectSettings&)> expected;
};

// Test names and failures show the case by its name.
void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

const auto noChange = [](ProjectSettings&) {
};

class ProjectSettingsDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(ProjectSettingsDecoding, GivesTheseSettings) {
    const DecodeCase& c = GetParam();
    const std::optional<ProjectSettings> decoded = ProjectSettings::decode(c.text);
    if (!c.expected) {
        EXPECT_EQ(decoded, std::nullopt);
    } else {
        ProjectSettings expected;
        c.expected(expected);
        EXPECT_EQ(decoded, expected);
    }
    // What a folder holding this text loads as: a failed decoding means all defaults.
    TestFolder folder;
    folder.write("project.json", c.text);
    EXPECT_EQ(ProjectSettings::load(folder), decoded.value_or(ProjectSettings()));
}

INSTANTIATE_TEST_SUITE_P(
    Tolerance, ProjectSettingsDecoding,
    testing::Values(
        DecodeCase{"Preset", "{\"zoomScale\": 1.0}",
                   [](ProjectSettings& s) {
                       s.zoomScale = 1;
                   }},
        DecodeCase{"EmptyObject", "{}", noChange},
        DecodeCase{"NullTakesTheDefault", R"({"zoomScale": null, "cuts": null, "zooms": null})",
                   noChange},
        DecodeCase{"TrimEndZero", R"({"trimEnd": 0})", noChange},
        DecodeCase{"IntegerForDouble", R"({"padding": 0})",
                   [](ProjectSettings& s) {
                       s.padding = 0;
                   }},
        DecodeCase{"IntegralFloatForInteger", R"({"exportHeight": 1080.0})",
                   [](ProjectSettings& s) {
                       s.exportHeight = 1080;
                   }},
        DecodeCase{"KnownTempo", R"({"tempo": "schnell", "exportFormat": "mov"})",
                   [](ProjectSettings& s) {
                       s.tempo = Tempo::schnell;
                       s.exportFormat = ExportFormat::mov;
                   }},
        DecodeCase{"UnknownKeysIgnored", R"({"theme": "dark", "smoothing": 0.5})",
                   [](ProjectSettings& s) {
                       s.smoothing = 0.5;
                   }},
        DecodeCase{"EmptyZooms", R"({"zooms": []})",
                   [](ProjectSettings& s) {
                       s.zooms.emplace();
                   }},
        DecodeCase{"NestedRecords",
                   R"({"cuts": [{"start": 2, "end": 3.5}],
                       "zooms": [{"start": 1, "end": 2, "scale": 2, "focus": [{"t": 1, "x": 0.5, "y": 0.25}]}],
                       "masks": [{"x": 0, "y": 0.5, "width": 0.25, "height": 0.125}]})",
                   [](ProjectSettings& s) {
                       s.cuts = {{2, 3.5}};
                       s.zooms = std::vector<ZoomSpec>{{1, 2, 2, {{1, 0.5, 0.25}}}};
                       s.masks = {{0, 0.5, 0.25, 0.125}};
                   }},
        DecodeCase{"EmptyText", "", nullptr},
        DecodeCase{"NotAnObject", "[{\"zoomScale\": 1.0}]", nullptr},
        DecodeCase{"UnknownTempo", R"({"tempo": "langsam", "zoomScale": 2})", nullptr},
        DecodeCase{"UnknownExportFormat", R"({"exportFormat": "avi"})", nullptr},
        DecodeCase{"StringForDouble", R"({"zoomScale": "2"})", nullptr},
        DecodeCase{"FractionalInteger", R"({"exportHeight": 1080.5})", nullptr},
        DecodeCase{"IntegerForBool", R"({"webcamEnabled": 0})", nullptr},
        DecodeCase{"ObjectForList", R"({"cuts": {"start": 1, "end": 2}})", nullptr},
        DecodeCase{"CutWithoutEnd", R"({"cuts": [{"start": 2.0}]})", nullptr},
        DecodeCase{"CutWithNullEnd", R"({"cuts": [{"start": 2.0, "end": null}]})", nullptr},
        DecodeCase{
            "FocusKeyWithoutY",
            R"({"zooms": [{"start": 1, "end": 2, "scale": 2, "focus": [{"t": 1, "x": 0.5}]}]})",
            nullptr},
        DecodeCase{"ZoomWithoutFocus", R"({"zooms": [{"start": 1, "end": 2, "scale": 2}]})",
                   nullptr},
        DecodeCase{"MaskWithoutHeight", R"({"masks": [{"x": 0, "y": 0, "width": 1}]})", nullptr}),
    [](const testing::TestParamInfo<DecodeCase>& param) { return param.param.name; });

TEST(ProjectSettingsFile, MissingOrUnreadableFileLoadsAsDefaults) {
    TestFolder folder;
    EXPECT_EQ(ProjectSettings::load(folder), ProjectSettings());
    EXPECT_EQ(ProjectSettings::load(folder.path() / "no-such-folder"), ProjectSettings());
    std::filesystem::create_directory(folder.path() / "project.json");
    EXPECT_EQ(ProjectSettings::load(folder), ProjectSettings());
}

TEST(ProjectSettingsFile, SaveReportsFailureAndKeepsTheOldFile) {
    TestFolder folder;
    EXPECT_FALSE(ProjectSettings().save(folder.path() / "no-such-folder"));

    ASSERT_TRUE(edited().save(folder));
    ProjectSettings broken = edited();
    broken.cornerRadius = INFINITY;
    EXPECT_FALSE(broken.save(folder));
    EXPECT_EQ(ProjectSettings::load(folder), edited());
}

TEST(ProjectSettingsFile, PresetIsWrittenOnlyWhenTheFolderHasNone) {
    EXPECT_EQ(ProjectSettings::presetText.size(), 18u);
    TestFolder folder;
    ASSERT_TRUE(ProjectSettings::writePresetIfAbsent(folder));
    EXPECT_EQ(TestFolder::read(folder.path() / "project.json"), "{\"zoomScale\": 1.0}");
    ProjectSettings preset;
    preset.zoomScale = 1.0;
    EXPECT_EQ(ProjectSettings::load(folder), preset);

    ASSERT_TRUE(edited().save(folder));
    EXPECT_FALSE(ProjectSettings::writePresetIfAbsent(folder));
    EXPECT_EQ(ProjectSettings::load(folder), edited());
    // Nothing left beside the settings.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(ProjectSettingsFile, TempoFactorsAndNames) {
    EXPECT_EQ(factor(Tempo::schnell), 0.75);
    EXPECT_EQ(factor(Tempo::normal), 1.0);
    EXPECT_EQ(factor(Tempo::ruhig), 1.35);
    for (Tempo tempo : {Tempo::schnell, Tempo::normal, Tempo::ruhig})
        EXPECT_EQ(tempoFromString(toString(tempo)), tempo);
    EXPECT_EQ(tempoFromString("Normal"), std::nullopt);
    EXPECT_EQ(fileExtension(ExportFormat::mov), "mov");
    EXPECT_EQ(exportFormatFromString("mp4"), ExportFormat::mp4);
    EXPECT_EQ(exportFormatFromString("mkv"), std::nullopt);
}

// Each value as the file has it, read into its range: the nearest bound, or for a choice
// outside its choices the default.
struct RangeCase {
    const char* text;
    std::function<double(const ProjectSettings&)> field;
    double expected;
};

TEST(ProjectSettingsRanges, LoadBringsEveryValueIntoItsRange) {
    using S = const ProjectSettings&;
    const RangeCase cases[] = {
        {R"({"trimStart": -1e300})", [](S s) { return s.trimStart; }, 0},
        {R"({"trimStart": 1e300})", [](S s) { return s.trimStart; }, maxRecordingSeconds},
        {R"({"trimEnd": -1})", [](S s) { return s.trimEnd; }, 0},
        {R"({"cuts": [{"start": -1e9, "end": 1e300}]})", [](S s) { return s.cuts[0].start; }, 0},
        {R"({"cuts": [{"start": -1e9, "end": 1e300}]})", [](S s) { return s.cuts[0].end; },
         maxRecordingSeconds},
        {R"({"zooms": [{"start": 1, "end": 2, "scale": 9, "focus": []}]})",
         [](S s) { return (*s.zooms)[0].scale; }, 3},
        {R"({"zooms": [{"start": 1, "end": 2, "scale": 2, "focus": [{"t": 1, "x": 7, "y": -1}]}]})",
         [](S s) { return (*s.zooms)[0].focus[0].x + 10 * (*s.zooms)[0].focus[0].y; }, 1},
        {R"({"zoomScale": 1e300})", [](S s) { return s.zoomScale; }, 3},
        {R"({"zoomScale": -5})", [](S s) { return s.zoomScale; }, 1},
        {R"({"smoothing": -1})", [](S s) { return s.smoothing; }, 0},
        {R"({"cursorScale": 0})", [](S s) { return s.cursorScale; }, 0.8},
        {R"({"backgroundGreen": 2})", [](S s) { return s.backgroundGreen; }, 1},
        {R"({"padding": 1})", [](S s) { return s.padding; }, 0.14},
        {R"({"cornerRadius": 1e308})", [](S s) { return s.cornerRadius; }, 48},
        {R"({"systemVolume": 1e308})", [](S s) { return s.systemVolume; }, 2},
        {R"({"micVolume": -1e30})", [](S s) { return s.micVolume; }, 0},
        {R"({"webcamSize": 9.2e18})", [](S s) { return s.webcamSize; }, 0.45},
        {R"({"webcamZoom": 0})", [](S s) { return s.webcamZoom; }, 1},
        {R"({"cropRight": 1})", [](S s) { return s.cropRight; }, 0.4},
        {R"({"cropTop": -1})", [](S s) { return s.cropTop; }, 0},
        {R"({"masks": [{"x": -5, "y": 0.5, "width": 9, "height": -9}]})",
         [](S s) { return s.masks[0].x + 10 * s.masks[0].width + 100 * s.masks[0].height; },
         -1 + 30 - 300},
        {R"({"exportHeight": 1e9})", [](S s) { return double(s.exportHeight); }, 1440},
        {R"({"exportHeight": 181})", [](S s) { return double(s.exportHeight); }, 1440},
        {R"({"exportHeight": 720})", [](S s) { return double(s.exportHeight); }, 720},
        {R"({"webcamCorner": -7})", [](S s) { return double(s.webcamCorner); }, 0},
        {R"({"webcamCorner": 3})", [](S s) { return double(s.webcamCorner); }, 3},
    };
    for (const RangeCase& c : cases) {
        TestFolder folder;
        folder.write("project.json", c.text);
        EXPECT_EQ(c.field(ProjectSettings::load(folder)), c.expected) << c.text;
        // The file is read, not rewritten.
        EXPECT_EQ(TestFolder::read(folder.path() / "project.json"), c.text);
    }
}

TEST(ProjectSettingsRanges, NotANumberBecomesTheDefault) {
    ProjectSettings s;
    s.padding = std::nan("");
    s.micVolume = std::nan("");
    s.trimStart = std::nan("");
    const ProjectSettings bounded = s.bounded();
    EXPECT_EQ(bounded.padding, ProjectSettings().padding);
    EXPECT_EQ(bounded.micVolume, ProjectSettings().micVolume);
    EXPECT_EQ(bounded.trimStart, 0);
    // Values in range stay exactly as they are.
    EXPECT_EQ(ProjectSettings().bounded(), ProjectSettings());
}

TEST(ProjectSettingsRanges, OnlyTheFirstMasksAreKept) {
    ProjectSettings s;
    for (size_t i = 0; i < settingRanges::maxMasks + 50; ++i)
        s.masks.push_back({0.001 * static_cast<double>(i), 0, 0.1, 0.1});
    size_t dropped = 0;
    const ProjectSettings bounded = s.bounded(&dropped);
    EXPECT_EQ(dropped, 50u);
    ASSERT_EQ(bounded.masks.size(), settingRanges::maxMasks);
    EXPECT_EQ(bounded.masks.back(), s.masks[settingRanges::maxMasks - 1]);
}

} // namespace
