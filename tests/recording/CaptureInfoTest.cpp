// capture.json: the encoded text, the strict decoding and reading it from a folder.
#include "recording/CaptureInfo.h"

#include "base/TestFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <sys/stat.h>

using namespace spulwerk;
using nlohmann::json;
using spulwerk::test::TestFolder;
using testing::HasSubstr;

namespace {

CaptureInfo windowRecording() {
    CaptureInfo info;
    info.createdAt = "2025-03-14T08:27:41Z";
    info.displayID = 4294967295u;
    info.displayX = -1512.5;
    info.displayY = 0;
    info.displayWidth = 1512;
    info.displayHeight = 982;
    info.contentWidth = 800;
    info.contentHeight = 600;
    info.pointPixelScale = 2;
    info.pixelWidth = 1600;
    info.pixelHeight = 1200;
    info.fps = 30;
    info.systemAudio = true;
    info.t0HostClock = 81234.123456789;
    info.t0MediaTime = 81234.140000001;
    info.duration = 12.3;
    info.framesWritten = 369;
    info.framesSkippedIdle = 10;
    info.framesDroppedBackpressure = 2;
    info.pointerEvents = 1234;
    info.cursorPollsWithoutCursor = 7;
    info.webcamFile = "webcam.mov";
    info.webcamOffset = -0.25;
    info.sourceKind = "window";
    info.windowTitle = "Notizen – Einkauf";
    return info;
}

// The top-level keys of a pretty-printed object, in the order they stand in the text.
std::vector<std::string> keysInTextOrder(const std::string& text) {
    std::vector<std::string> keys;
    size_t at = 0;
    while ((at = text.find("\n  \"", at)) != std::string::npos) {
        at += 4;
        keys.push_back(text.substr(at, text.find('"', at) - at));
    }
    return keys;
}

TEST(CaptureInfoFile, RoundTripsWithAndWithoutOptionals) {
    const CaptureInfo full = windowRecording();
    EXPECT_EQ(CaptureInfo::decode(full.encode()), full);

    CaptureInfo display = full;
    display.webcamFile.reset();
    display.webcamOffset.reset();
    display.sourceKind.reset();
    display.windowTitle.reset();
    EXPECT_EQ(CaptureInfo::decode(display.encode()), display);

    // A screen cast whose desktop drew the cursor into the picture says so; without the key
    // the cursor is beside the picture, as it always was.
    CaptureInfo cast = display;
    cast.cursorMode = "embedded";
    EXPECT_EQ(CaptureInfo::decode(cast.encode()), cast);
    EXPECT_TRUE(cast.cursorInPicture());
    EXPECT_FALSE(full.cursorInPicture());
}

TEST(CaptureInfoFile, EncodedTextIsPrettySortedAndLeavesAbsentOptionalsOut) {
    CaptureInfo info = windowRecording();
    const std::string withWebcam = info.encode();
    EXPECT_THAT(withWebcam, HasSubstr("\n  \"webcamFile\": \"webcam.mov\""));
    EXPECT_THAT(withWebcam, HasSubstr("\n  \"webcamOffset\": -0.25"));
    std::vector<std::string> keys = keysInTextOrder(withWebcam);
    EXPECT_EQ(keys.size(), 29u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << withWebcam;

    info.webcamFile.reset();
    info.webcamOffset.reset();
    info.windowTitle.reset();
    const std::string without = info.encode();
    EXPECT_THAT(without, testing::Not(HasSubstr("webcam")));
    EXPECT_THAT(without, testing::Not(HasSubstr("windowTitle")));
    EXPECT_THAT(without, testing::Not(HasSubstr("null")));
    EXPECT_EQ(keysInTextOrder(without).size(), 26u);
}

TEST(CaptureInfoFile, NumbersKeepFullPrecision) {
    const std::string text = windowRecording().encode();
    EXPECT_THAT(text, HasSubstr("\"t0HostClock\": 81234.123456789"));
    EXPECT_THAT(text, HasSubstr("\"displayID\": 4294967295"));
    EXPECT_THAT(text, HasSubstr("\"fps\": 30,"));
}

TEST(CaptureInfoFile, NonFiniteNumberIsRefusedInsteadOfWrittenAsNull) {
    CaptureInfo info = windowRecording();
    info.duration = std::nan("");
    try {
        (void)info.encode();
        FAIL() << "encoded a NaN";
    } catch (const std::invalid_argument& error) {
        EXPECT_THAT(error.what(), HasSubstr("„duration“"));
    }
}

TEST(CaptureInfoFile, InvalidUtf8InTheWindowTitleStillGivesAReadableFile) {
    CaptureInfo info = windowRecording();
    info.windowTitle = "Fen\xfftre";
    const CaptureInfo back = CaptureInfo::decode(info.encode());
    EXPECT_EQ(back.windowTitle, "Fen\xEF\xBF\xBDtre"); // U+FFFD
}

// One change to a valid capture.json and what decoding it gives.
struct DecodeCase {
    const char* name;
    std::function<void(json&)> change;
    const char* error;                               // nullptr: decodes
    std::function<void(CaptureInfo&)> expected = {}; // applied to windowRecording()
};

// Test names and failures show the case by its name.
void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

class CaptureInfoDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(CaptureInfoDecoding, GivesTheRecordOrTheMessage) {
    const DecodeCase& c = GetParam();
    json document = json::parse(windowRecording().encode());
    c.change(document);
    const std::string text = document.dump();
    if (!c.error) {
        CaptureInfo expected = windowRecording();
        if (c.expected)
            c.expected(expected);
        EXPECT_EQ(CaptureInfo::decode(text), expected);
        return;
    }
    try {
        (void)CaptureInfo::decode(text);
        FAIL() << "decoded " << text;
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr(c.error));
    }
}

auto set(const char* key, json value) {
    return [key, value](json& document) {
        document[key] = value;
    };
}
auto erase(const char* key) {
    return [key](json& document) {
        document.erase(key);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Strictness, CaptureInfoDecoding,
    testing::Values(
        DecodeCase{"MissingRequiredKey", erase("framesWritten"),
                   "capture.json: Feld „framesWritten“ fehlt"},
        DecodeCase{"NullForRequiredKey", set("duration", nullptr),
                   "capture.json: Feld „duration“ hat den falschen Typ"},
        DecodeCase{"StringForDouble", set("duration", "12.3"), "„duration“ hat den falschen Typ"},
        DecodeCase{"BoolForDouble", set("displayX", true), "„displayX“ hat den falschen Typ"},
        DecodeCase{"IntegerForDouble", set("duration", 12), nullptr,
                   [](CaptureInfo& i) {
                       i.duration = 12;
                   }},
        DecodeCase{"IntegralFloatForInteger", set("fps", 60.0), nullptr,
                   [](CaptureInfo& i) {
                       i.fps = 60;
                   }},
        DecodeCase{"FractionalFloatForInteger", set("fps", 59.94), "„fps“ hat den falschen Typ"},
        DecodeCase{"StringForInteger", set("fps", "60"), "„fps“ hat den falschen Typ"},
        DecodeCase{"BoolForInteger", set("framesWritten", false), "„framesWritten“"},
        DecodeCase{"IntegerBeyondInt64", set("pointerEvents", 9223372036854775808u),
                   "„pointerEvents“ liegt außerhalb des gültigen Bereichs"},
        DecodeCase{"FloatBeyondInt64", set("pixelWidth", 1e19), "„pixelWidth“ liegt außerhalb"},
        DecodeCase{"LowestInt64AsFloat", set("pixelWidth", -9223372036854775808.0), nullptr,
                   [](CaptureInfo& i) {
                       i.pixelWidth = INT64_MIN;
                   }},
        // Read into their ranges: the editor's frame count of 2^63 s overflowed.
        DecodeCase{"DurationTwoToTheSixtyThird", set("duration", 9223372036854775808u), nullptr,
                   [](CaptureInfo& i) {
                       i.duration = maxRecordingSeconds;
                   }},
        DecodeCase{"DurationNegative", set("duration", -1e300), nullptr,
                   [](CaptureInfo& i) {
                       i.duration = 0;
                   }},
        DecodeCase{"WebcamOffsetHugeNegative", set("webcamOffset", -1e300), nullptr,
                   [](CaptureInfo& i) {
                       i.webcamOffset = -maxRecordingSeconds;
                   }},
        DecodeCase{"CountNegative", set("framesWritten", -5), nullptr,
                   [](CaptureInfo& i) {
                       i.framesWritten = 0;
                   }},
        DecodeCase{"ContentBeyondAnyDesktop", set("contentX", 1e300), nullptr,
                   [](CaptureInfo& i) {
                       i.contentX = maxDesktopPoints;
                   }},
        DecodeCase{"IntegerForBool", set("systemAudio", 1), "„systemAudio“ hat den falschen Typ"},
        DecodeCase{"DisplayIdBeyondUint32", set("displayID", 4294967296u), "„displayID“ liegt"},
        DecodeCase{"NegativeDisplayId", set("displayID", -1), "„displayID“ liegt"},
        DecodeCase{"NumberForString", set("createdAt", 0), "„createdAt“ hat den falschen Typ"},
        DecodeCase{"AbsentWindowTitle", erase("windowTitle"), nullptr,
                   [](CaptureInfo& i) {
                       i.windowTitle.reset();
                   }},
        DecodeCase{"NullWebcamFields",
                   [](json& d) {
                       d["webcamFile"] = nullptr;
                       d["webcamOffset"] = nullptr;
                   },
                   nullptr,
                   [](CaptureInfo& i) {
                       i.webcamFile.reset();
                       i.webcamOffset.reset();
                   }},
        DecodeCase{"WrongTypeForOptional", set("webcamOffset", "0.5"),
                   "„webcamOffset“ hat den falschen Typ"},
        DecodeCase{"UnknownKeyIgnored", set("hdr", json::object({{"on", true}})), nullptr}),
    [](const testing::TestParamInfo<DecodeCase>& param) { return param.param.name; });

TEST(CaptureInfoFile, TextThatIsNoJsonObjectIsRefusedWithAMessage) {
    for (const char* text : {"", "{", "{\"version\": 1,}", "1e400"}) {
        try {
            (void)CaptureInfo::decode(text);
            ADD_FAILURE() << "decoded " << text;
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), HasSubstr("capture.json ist kein gültiges JSON (")) << text;
        }
    }
    EXPECT_THROW(
        {
            try {
                (void)CaptureInfo::decode("[1, 2]");
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "capture.json enthält kein JSON-Objekt");
                throw;
            }
        },
        std::runtime_error);
}

TEST(CaptureInfoFile, SaveReplacesAndLoadReadsBack) {
    TestFolder folder;
    folder.write("capture.json", "old");
    const CaptureInfo info = windowRecording();
    info.save(folder);
    EXPECT_EQ(TestFolder::read(folder.path() / "capture.json"), info.encode());
    EXPECT_EQ(CaptureInfo::load(folder), info);
}

TEST(CaptureInfoFile, LoadReportsAMissingOrUnreadableFile) {
    TestFolder folder;
    try {
        (void)CaptureInfo::load(folder);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "capture.json fehlt im Aufnahmeordner");
    }
    std::filesystem::create_directory(folder.path() / "capture.json");
    try {
        (void)CaptureInfo::load(folder);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "capture.json kann nicht gelesen werden (An dieser Stelle "
                                   "steht ein Ordner statt einer Datei)");
    }
}

TEST(CaptureInfoFile, AFifoInPlaceOfTheFileDoesNotHangTheReader) {
    TestFolder folder;
    ASSERT_EQ(mkfifo((folder.path() / "capture.json").c_str(), 0600), 0);
    EXPECT_THROW((void)CaptureInfo::load(folder), std::runtime_error);
}

} // namespace
