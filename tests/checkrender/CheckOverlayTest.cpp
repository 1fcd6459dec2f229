// The overlay without movies: pointer position and cursor look-up, the drawing's geometry and
// timing on plain frames, and which cursor image files are trusted.
#include "CheckFolder.h"

#include "checkrender/CheckOverlay.h"
#include "support/PointerSamples.h"

#include <gtest/gtest.h>

namespace spulwerk::test {
namespace {

struct PositionCase {
    double t;
    Point expected;
};

TEST(CheckrenderPosition, holdsAtTheEndsAndInterpolatesBetweenEvents) {
    const std::vector<PointerSample> events = {pointerAt(1, 10, 10), pointerAt(2, 20, 40),
                                               pointerAt(2, 30, 50), pointerAt(3, 30, 50),
                                               pointerAt(5, 70, 10)};
    const PositionCase cases[] = {
        {-1, {10, 10}}, {1, {10, 10}}, {1.5, {15, 25}}, {2.5, {30, 50}},
        {4, {50, 30}},  {5, {70, 10}}, {9, {70, 10}},
    };
    for (const auto& c : cases) {
        Point p = pointerPosition(events, c.t);
        EXPECT_DOUBLE_EQ(p.x, c.expected.x) << "t " << c.t;
        EXPECT_DOUBLE_EQ(p.y, c.expected.y) << "t " << c.t;
    }
    EXPECT_EQ(pointerPosition({pointerAt(3, 7, 8)}, 0), (Point{7, 8}));
}

TEST(CheckrenderPosition, cursorIdIsTheLastChangeAtOrBeforeTheTime) {
    const std::vector<CursorChange> changes = {{1, "c0"}, {2, "c1"}, {4, "hidden"}};
    EXPECT_EQ(currentCursorId({}, 3), std::nullopt);
    EXPECT_EQ(currentCursorId(changes, 0), "c0"); // before the first: the first
    EXPECT_EQ(currentCursorId(changes, 1.99), "c0");
    EXPECT_EQ(currentCursorId(changes, 2), "c1");
    EXPECT_EQ(currentCursorId(changes, 3.5), "c1");
    EXPECT_EQ(currentCursorId(changes, 100), "hidden");
}

uint32_t grey(int v) {
    const auto c = static_cast<uint32_t>(v);
    return 0xff000000u | c << 16 | c << 8 | c;
}
int redOf(uint32_t p) {
    return static_cast<int>((p >> 16) & 0xff);
}
int greenOf(uint32_t p) {
    return static_cast<int>((p >> 8) & 0xff);
}
int blueOf(uint32_t p) {
    return static_cast<int>(p & 0xff);
}

class CheckrenderOverlay : public ::testing::Test {
protected:
    // A black frame with the overlay of `track` drawn at time t.
    BgraImage draw(const PointerTrack& track, double t, double scale, CursorAssetTable assets = {},
                   bool cursorInPicture = false) {
        BgraImage frame(400, 300);
        for (int y = 0; y < frame.height(); ++y)
            std::fill_n(frame.view().pixels(y), frame.width(), grey(0));
        CheckOverlay overlay(track, std::move(assets), scale, cursorInPicture);
        EXPECT_TRUE(overlay.draw(frame.view(), t));
        return frame;
    }
    static uint32_t px(const BgraImage& image, double x, double y) {
        return image.view().pixels(static_cast<int>(y))[static_cast<int>(x)];
    }
    TestFolder folder;
};

// A click at 1.0 s on (200, 150), the pointer resting far away so that only the ring is there.
PointerTrack clickAway() {
    PointerTrack track;
    track.events = {pointerAt(0, 380, 280), pointerAt(0.999999, 380, 280),
                    pointerAt(1.0, 200, 150, PointerKind::down), pointerAt(1.0, 380, 280)};
    return track;
}

struct RingCase {
    double sinceClick;
    double scale;
    bool ring;
    bool lamp;
};

void PrintTo(const RingCase& c, std::ostream* os) {
    *os << c.sinceClick << " s after the click at scale " << c.scale;
}

class CheckrenderRing : public CheckrenderOverlay,
                        public ::testing::WithParamInterface<RingCase> {};

TEST_P(CheckrenderRing, growsFadesAndLightsTheLampBriefly) {
    const RingCase c = GetParam();
    BgraImage frame = draw(clickAway(), 1.0 + c.sinceClick, c.scale);
    const double p = c.sinceClick / clickRingSeconds;
    const double radius = c.scale * (14 + 46 * p);
    // On the ring line (right of the click): orange when the ring is there.
    const uint32_t onRing = px(frame, 200 + radius, 150);
    if (c.ring) {
        EXPECT_GT(redOf(onRing), 0) << std::hex << onRing;
        EXPECT_GT(redOf(onRing), 2 * greenOf(onRing));
        EXPECT_EQ(blueOf(onRing), 0);
    } else {
        EXPECT_EQ(onRing, grey(0));
    }
    // Inside and well outside the ring nothing is drawn.
    EXPECT_EQ(px(frame, 200 + radius / 2, 150), grey(0));
    EXPECT_EQ(px(frame, 200 + radius + 6 * c.scale, 150), grey(0));
    // The lamp's centre.
    const uint32_t lamp = px(frame, 25 * c.scale, 25 * c.scale);
    if (c.lamp)
        EXPECT_EQ(lamp, 0xff000000u | 255u << 16 | 89u << 8) << std::hex << lamp;
    else
        EXPECT_EQ(lamp, 0xff151500u) << std::hex << lamp; // (0.15, 0.15, 0) at 0.55 on black
}

INSTANTIATE_TEST_SUITE_P(Times, CheckrenderRing,
                         ::testing::Values(RingCase{0, 1, true, true}, RingCase{0, 2, true, true},
                                           RingCase{0.119, 1, true, true},
                                           RingCase{0.12, 1, true, false},
                                           RingCase{0.2, 2, true, false},
                                           // the end of the fade: the line is 2 px at s = 1
                                           RingCase{0.34, 1, true, false},
                                           RingCase{0.35, 1, false, false},
                                           RingCase{-0.01, 1, false, false}));

TEST_F(CheckrenderOverlay, ringLineNeverThinnerThanTwoPixels) {
    BgraImage frame = draw(clickAway(), 1.0 + 0.34, 1);
    const double radius = 14 + 46 * (0.34 / clickRingSeconds);
    // Across the line, right of the click: at least two touched pixels.
    int touched = 0;
    for (int x = static_cast<int>(radius) - 4; x <= static_cast<int>(radius) + 4; ++x)
        touched += px(frame, 200 + x, 150) != grey(0);
    EXPECT_GE(touched, 2);
    EXPECT_LE(touched, 4);
}

TEST_F(CheckrenderOverlay, cursorImageSitsAtItsHotSpotScaledByThePointScale) {
    // 2 px per point: the PNG is 48 x 48 pixels for a 24 x 24 point cursor, hot spot (6, 6)
    // points = (12, 12) pixels of the image.
    writeCursorPng(folder.path() / "cursors/c0.png", 48, 48, 12, 12);
    PointerTrack track;
    track.events = {pointerAt(0, 100, 80)};
    track.cursorChanges = {{0, "c0"}};
    track.cursorImages = {{"c0", "cursors/c0.png", 24, 24, 6, 6, 2, true}};
    CursorAssetTable assets = loadCursorImages(track, folder);
    ASSERT_EQ(assets.size(), 1u);
    BgraImage frame = draw(track, 0.5, 2, assets);
    EXPECT_EQ(px(frame, 100, 80), 0xff00ff00u);           // the hot spot's green
    EXPECT_EQ(px(frame, 100 - 12, 80 - 12), 0xff0000ffu); // the image's top-left corner
    EXPECT_EQ(px(frame, 100 + 35, 80 + 35), 0xff0000ffu); // its bottom-right corner
    EXPECT_EQ(px(frame, 100 - 13, 80), grey(0));
    EXPECT_EQ(px(frame, 100 + 37, 80), grey(0));
}

TEST_F(CheckrenderOverlay, whiteDotWithoutAUsableCursor) {
    PointerTrack track;
    track.events = {pointerAt(0, 100, 80)};
    track.cursorImages = {{"hidden", "", 0, 0, 0, 0, 1, false}};
    const std::vector<std::vector<CursorChange>> changes = {
        {},               // no cursor changes at all
        {{0, "c7"}},      // an id without an image
        {{0, "hidden"}}}; // the invisible cursor, never loaded
    for (const auto& list : changes) {
        track.cursorChanges = list;
        BgraImage frame = draw(track, 0.5, 1, loadCursorImages(track, folder));
        EXPECT_EQ(px(frame, 100, 80), grey(243)); // white at 0.95 on black, as cairo rounds
        EXPECT_EQ(px(frame, 100 + 6, 80), grey(243));
        EXPECT_EQ(px(frame, 100 + 10, 80), grey(0));
    }
}

TEST_F(CheckrenderOverlay, cursorInThePictureGetsNoSecondOneButItsClicksKeepTheirRings) {
    // At 1.2 s the pointer rests at (380, 280) and the ring of the click at (200, 150) grows.
    const BgraImage drawn = draw(clickAway(), 1.2, 1);
    const BgraImage embedded = draw(clickAway(), 1.2, 1, {}, true);
    EXPECT_NE(px(drawn, 380, 280), grey(0));
    EXPECT_EQ(px(embedded, 380, 280), grey(0));
    int ringPixels = 0;
    for (int x = 200; x < 260; ++x)
        ringPixels += px(embedded, x, 150) != grey(0);
    EXPECT_GT(ringPixels, 0);
}

TEST_F(CheckrenderOverlay, timeTextRightOfTheLampAndNothingAtAllWithoutEvents) {
    PointerTrack track;
    track.events = {pointerAt(0, 380, 280)};
    BgraImage frame = draw(track, 12.345, 1);
    int lit = 0;
    for (int y = 12; y < 36; ++y)
        for (int x = 48; x < 160; ++x)
            lit += redOf(px(frame, x, y)) > 128;
    EXPECT_GT(lit, 60);
    // The text's baseline is at 34 px: below it only descenders, none in "12.345 s".
    for (int x = 40; x < 200; ++x)
        EXPECT_LT(redOf(px(frame, x, 37)), 40) << x;

    PointerTrack empty;
    empty.cursorChanges = {{0, "c0"}};
    BgraImage untouched = draw(empty, 1.0, 1);
    for (int y = 0; y < untouched.height(); ++y)
        for (int x = 0; x < untouched.width(); ++x)
            ASSERT_EQ(px(untouched, x, y), grey(0)) << x << "," << y;
}

TEST_F(CheckrenderOverlay, pointerFarOutsideThePictureIsLeftOut) {
    PointerTrack track;
    track.events = {pointerAt(0, 1e300, -1e300, PointerKind::down)};
    BgraImage frame = draw(track, 0.01, 1);
    EXPECT_EQ(px(frame, 25, 25), 0xff000000u | 255u << 16 | 89u << 8); // the lamp still lights
}

struct CursorFileCase {
    const char* name;
    CursorImage record;
    std::function<void(const TestFolder&)> makeFile;
    bool loads;
};

void PrintTo(const CursorFileCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckrenderCursorFiles : public ::testing::TestWithParam<CursorFileCase> {};

void goodPng(const TestFolder& f) {
    writeCursorPng(f.path() / "cursors/c0.png", 16, 16, 2, 2);
}
CursorImage record(std::string file, bool visible = true, double width = 16) {
    return CursorImage{"c0", std::move(file), width, 16, 2, 2, 1, visible};
}

TEST_P(CheckrenderCursorFiles, onlySaneImagesInsideTheFolderLoad) {
    TestFolder folder;
    GetParam().makeFile(folder);
    PointerTrack track;
    track.cursorImages = {GetParam().record};
    EXPECT_EQ(loadCursorImages(track, folder).count("c0"), GetParam().loads ? 1u : 0u);
}

// A PNG header announcing a picture of 100000 x 100000 pixels, nothing behind it.
std::string hugePngHeader() {
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x06\0\0\0",
                      29);
    bytes += std::string(4, '\0');
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Records, CheckrenderCursorFiles,
    ::testing::Values(
        CursorFileCase{"good", record("cursors/c0.png"), goodPng, true},
        CursorFileCase{"invisible", record("cursors/c0.png", false), goodPng, false},
        CursorFileCase{"emptyFile", record(""), goodPng, false},
        CursorFileCase{"missing", record("cursors/c9.png"), goodPng, false},
        CursorFileCase{"outsideTheFolder", record("../c0.png"), goodPng, false},
        CursorFileCase{"absolute", record("/etc/passwd"), goodPng, false},
        CursorFileCase{"zeroWidth", record("cursors/c0.png", true, 0), goodPng, false},
        CursorFileCase{"notAPng", record("cursors/c0.png"),
                       [](const TestFolder& f) { f.write("cursors/c0.png", "GIF89a......"); },
                       false},
        CursorFileCase{"truncatedPng", record("cursors/c0.png"),
                       [](const TestFolder& f) {
                           goodPng(f);
                           auto file = f.path() / "cursors/c0.png";
                           std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
                       },
                       false},
        CursorFileCase{"hugePicture", record("cursors/c0.png"),
                       [](const TestFolder& f) { f.write("cursors/c0.png", hugePngHeader()); },
                       false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CheckrenderCursorTable, aLaterRecordReplacesAnEarlierOneWithTheSameId) {
    TestFolder folder;
    writeCursorPng(folder.path() / "cursors/a.png", 16, 16, 2, 2);
    writeCursorPng(folder.path() / "cursors/b.png", 20, 20, 2, 2);
    PointerTrack track;
    track.cursorImages = {{"c0", "cursors/a.png", 16, 16, 1, 1, 1, true},
                          {"c0", "cursors/b.png", 20, 20, 3, 3, 1, true}};
    CursorAssetTable assets = loadCursorImages(track, folder);
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets.at("c0").geometry, (CursorGeometry{20, 20, 3, 3}));
    EXPECT_EQ(assets.at("c0").image->width(), 20);
}

} // namespace
} // namespace spulwerk::test
