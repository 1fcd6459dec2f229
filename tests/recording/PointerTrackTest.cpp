// pointer.json: the encoded text and the strict decoding of every record in it.
#include "recording/PointerTrack.h"

#include "base/TestFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace spulwerk;
using nlohmann::json;
using spulwerk::test::TestFolder;
using testing::HasSubstr;

namespace {

PointerTrack windowTrack() {
    PointerTrack track;
    track.events = {
        {-0.04, 10, 20, 0.01, 0.02, PointerKind::move, std::nullopt, std::nullopt, std::nullopt},
        {0.5, 100.25, 200, 0.1, 0.2, PointerKind::down, PointerButton::left, {}, {}},
        {0.5, 100.25, 200, 0.1, 0.2, PointerKind::drag, PointerButton::other, {}, {}},
        {0.6, 100.25, 200, 0.1, 0.2, PointerKind::up, PointerButton::right, {}, {}},
        {1.0, -5, 2000, -0.005, 2, PointerKind::scroll, std::nullopt, 0.5, -3},
    };
    track.cursorChanges = {{0, "c0"}, {0.7, "hidden"}, {0.8, "c1"}};
    track.cursorImages = {
        {"c0", "cursors/c0.png", 17, 23, 4, 4.5, 2, true},
        {"c1", "cursors/c1.png", 32, 32, 16, 16, 1, true},
        {"hidden", "", 0, 0, 0, 0, 1, false},
    };
    track.windowFrames =
        std::vector<WindowFrameSample>{{0, 10, 20, 800, 600}, {2, 15, 20, 800, 600}};
    return track;
}

TEST(PointerTrackFile, RoundTripsAWindowTrackAndADeviceTrack) {
    const PointerTrack window = windowTrack();
    EXPECT_EQ(PointerTrack::decode(window.encode()), window);
    const PointerTrack device;
    EXPECT_EQ(PointerTrack::decode(device.encode()), device);

    TestFolder folder;
    window.save(folder);
    EXPECT_EQ(PointerTrack::load(folder), window);
}

TEST(PointerTrackFile, EncodingWritesOptionalsOnlyWherePresent) {
    const json document = json::parse(windowTrack().encode());
    const json& events = document["events"];
    EXPECT_FALSE(events[0].contains("button"));
    EXPECT_FALSE(events[0].contains("dx"));
    EXPECT_EQ(events[1]["button"], "left");
    EXPECT_EQ(events[1]["kind"], "down");
    EXPECT_FALSE(events[1].contains("dy"));
    EXPECT_EQ(events[4]["dx"], 0.5);
    EXPECT_EQ(events[4]["dy"], -3);
    EXPECT_FALSE(events[4].contains("button"));

    const std::string device = PointerTrack().encode();
    EXPECT_EQ(json::parse(device), json::parse(R"({"version": 1, "events": [], "cursorChanges": [],
                              "cursorImages": []})"));
    EXPECT_THAT(device, testing::Not(HasSubstr("null")));
    EXPECT_LT(device.find("\"cursorChanges\""), device.find("\"cursorImages\""));
    EXPECT_LT(device.find("\"cursorImages\""), device.find("\"events\""));
    EXPECT_LT(device.find("\"events\""), device.find("\"version\""));

    PointerTrack noFrames;
    noFrames.windowFrames.emplace();
    EXPECT_THAT(noFrames.encode(), HasSubstr("\"windowFrames\": []"));
}

TEST(PointerTrackFile, EnumerationsTranslateBothWays) {
    for (PointerKind kind : {PointerKind::move, PointerKind::down, PointerKind::up,
                             PointerKind::drag, PointerKind::scroll})
        EXPECT_EQ(pointerKindFromString(toString(kind)), kind);
    for (PointerButton button : {PointerButton::left, PointerButton::right, PointerButton::other})
        EXPECT_EQ(pointerButtonFromString(toString(button)), button);
    EXPECT_EQ(pointerKindFromString("Move"), std::nullopt);
    EXPECT_EQ(pointerButtonFromString(""), std::nullopt);
}

struct DecodeCase {
    const char* name;
    std::function<void(json&)> change;
    const char* error; // nullptr: decodes
    std::function<void(PointerTrack&)> expected = {};
};

// Test names and failures show the case by its name.
void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

class PointerTrackDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(PointerTrackDecoding, GivesTheTrackOrTheMessage) {
    const DecodeCase& c = GetParam();
    json document = json::parse(windowTrack().encode());
    c.change(document);
    const std::string text = document.dump();
    if (!c.error) {
        PointerTrack expected = windowTrack();
        if (c.expected)
            c.expected(expected);
        EXPECT_EQ(PointerTrack::decode(text), expected);
        return;
    }
    try {
        (void)PointerTrack::decode(text);
        FAIL() << "decoded " << text;
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr(c.error));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Strictness, PointerTrackDecoding,
    testing::Values(
        DecodeCase{"UnknownKind", [](json& d) { d["events"][3]["kind"] = "hover"; },
                   "pointer.json: Feld „events[3].kind“ hat einen ungültigen Wert „hover“"},
        DecodeCase{"UnknownButton", [](json& d) { d["events"][1]["button"] = "middle"; },
                   "„events[1].button“ hat einen ungültigen Wert „middle“"},
        DecodeCase{"NullButton", [](json& d) { d["events"][1]["button"] = nullptr; }, nullptr,
                   [](PointerTrack& track) {
                       track.events[1].button.reset();
                   }},
        DecodeCase{"NumberForKind", [](json& d) { d["events"][0]["kind"] = 0; },
                   "„events[0].kind“ hat den falschen Typ"},
        DecodeCase{"MissingPosition", [](json& d) { d["events"][2].erase("py"); },
                   "„events[2].py“ fehlt"},
        DecodeCase{"IntegerTime", [](json& d) { d["events"][0]["t"] = 3; }, nullptr,
                   [](PointerTrack& track) {
                       track.events[0].t = 3;
                   }},
        DecodeCase{"StringScroll", [](json& d) { d["events"][4]["dx"] = "1"; },
                   "„events[4].dx“ hat den falschen Typ"},
        DecodeCase{"MissingEvents", [](json& d) { d.erase("events"); }, "„events“ fehlt"},
        DecodeCase{"NullEvents", [](json& d) { d["events"] = nullptr; },
                   "„events“ hat den falschen Typ (Liste erwartet)"},
        DecodeCase{"EventThatIsNoObject", [](json& d) { d["events"][0] = 1; },
                   "„events[0]“ hat den falschen Typ (Objekt erwartet)"},
        DecodeCase{"ChangeWithoutId", [](json& d) { d["cursorChanges"][1].erase("id"); },
                   "„cursorChanges[1].id“ fehlt"},
        DecodeCase{"NumberForVisible", [](json& d) { d["cursorImages"][2]["visible"] = 0; },
                   "„cursorImages[2].visible“ hat den falschen Typ"},
        DecodeCase{"ImageWithoutScale", [](json& d) { d["cursorImages"][0].erase("scale"); },
                   "„cursorImages[0].scale“ fehlt"},
        DecodeCase{"NullWindowFrames", [](json& d) { d["windowFrames"] = nullptr; }, nullptr,
                   [](PointerTrack& track) {
                       track.windowFrames.reset();
                   }},
        DecodeCase{"FrameWithoutHeight", [](json& d) { d["windowFrames"][1].erase("h"); },
                   "„windowFrames[1].h“ fehlt"},
        DecodeCase{"ObjectForWindowFrames", [](json& d) { d["windowFrames"] = json::object(); },
                   "„windowFrames“ hat den falschen Typ"},
        DecodeCase{"UnknownKeysIgnored",
                   [](json& d) {
                       d["extra"] = 1;
                       d["events"][0]["pressure"] = 0.5;
                   },
                   nullptr}),
    [](const testing::TestParamInfo<DecodeCase>& param) { return param.param.name; });

TEST(PointerTrackFile, LoadReportsAMissingFile) {
    TestFolder folder;
    try {
        (void)PointerTrack::load(folder);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "pointer.json fehlt im Aufnahmeordner");
    }
    folder.write("pointer.json", "{\"version\": 1, \"events\": [");
    try {
        (void)PointerTrack::load(folder);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("pointer.json ist kein gültiges JSON ("));
    }
}

} // namespace

// A mark lasts `lifetime` from its click; of more at once only the newest are drawn.
TEST(PointerTrackClicks, AliveAreThoseOfTheLifetimeBeforeTheTimeAtMostTheNewest) {
    std::vector<PointerSample> clicks;
    for (int i = 0; i < 100; ++i)
        clicks.push_back(PointerSample{0.01 * i, 0, 0, 0, 0, PointerKind::down, {}, {}, {}});
    struct Case {
        double at, lifetime;
        size_t limit;
        double first, last; // times of the clicks given, or -1 for none
    };
    const Case cases[] = {
        {0.5, 0.1, 100, 0.41, 0.5}, // the click exactly a lifetime ago is gone
        {0.5, 0.1, 3, 0.48, 0.5},   // only the newest
        {-0.1, 0.4, 100, -1, -1},   // before the first click
        {5.0, 0.4, 100, -1, -1},    // long after the last
        {0.995, 1e9, 24, 0.76, 0.99},
    };
    for (const Case& c : cases) {
        const auto alive = clicksAlive(clicks, c.at, c.lifetime, c.limit);
        SCOPED_TRACE(testing::Message() << "at " << c.at << ", limit " << c.limit);
        if (c.first < 0) {
            EXPECT_TRUE(alive.empty());
            continue;
        }
        ASSERT_FALSE(alive.empty());
        EXPECT_NEAR(alive.front().t, c.first, 1e-9);
        EXPECT_NEAR(alive.back().t, c.last, 1e-9);
        EXPECT_LE(alive.size(), c.limit);
    }
}
