// Pixel tests of the frame composer on small canvases and tiny recording folders.
#include "render/Composition.h"

#include "base/RecorderError.h"
#include "render/CompositionSnapshot.h"
#include "render/FrameRenderer.h"
#include "render/OverlayPlacement.h"
#include "render/RenderTestFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace spulwerk {
namespace {

using test::bgra;
using test::blueOf;
using test::greenOf;
using test::makeImage;
using test::redOf;
using test::RenderTestFolder;

uint32_t at(const BgraImage& image, int x, int y) {
    return image.view().pixels(y)[x];
}

BgraImage composeFrame(const Composition& composition, const BgraImage& source, double time,
                       const BgraImage* webcam = nullptr) {
    BgraImage out(composition.canvasWidth(), composition.canvasHeight());
    const BgraConstView webcamView = webcam ? webcam->view() : BgraConstView{};
    composition.compose(source.view(), webcam ? &webcamView : nullptr, time, out.view());
    return out;
}

bool samePixels(const BgraImage& a, const BgraImage& b) {
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.view().pixels(y), b.view().pixels(y), static_cast<size_t>(a.width()) * 4))
            return false;
    return true;
}

// Source pixel (x, y) carries x in blue and y in green: every output pixel says which source
// position it shows.
BgraImage coordinateSource(int width, int height) {
    return makeImage(width, height, [](int x, int y) { return bgra(x, y, 128); });
}

BgraImage solidSource(int width, int height, uint32_t color) {
    return makeImage(width, height, [color](int, int) { return color; });
}

// --- background, padding, corners ---

// 800 x 400 canvas, 200 x 100 source, padding 0.125: pad 100, scale min(700/200, 300/100) = 3,
// screen rectangle (100, 50, 600, 300) in canvas and, being centred, also in buffer rows.
class PaddedFrame : public ::testing::Test {
protected:
    PaddedFrame() : recording(200, 100) { recording.settings.padding = 0.125; }
    BgraImage render(double cornerRadius, int width = 800, int height = 400) {
        recording.settings.cornerRadius = cornerRadius;
        recording.write();
        Composition composition(recording.folder, width, height);
        return composeFrame(composition, solidSource(200, 100, bgra(0, 0, 255)), 1);
    }
    RenderTestFolder recording;
};

TEST_F(PaddedFrame, BackgroundCornersCarryTheLightAndDarkGradientColours) {
    const BgraImage frame = render(0);
    // Light (0.1885, 0.232, 0.3045) top left, dark (0.0715, 0.088, 0.1155) bottom right; the
    // glow adds at most a level or two this far out.
    const uint32_t topLeft = at(frame, 0, 0);
    EXPECT_NEAR(redOf(topLeft), 0.1885 * 255, 2.5);
    EXPECT_NEAR(greenOf(topLeft), 0.232 * 255, 2.5);
    EXPECT_NEAR(blueOf(topLeft), 0.3045 * 255, 2.5);
    const uint32_t bottomRight = at(frame, 799, 399);
    EXPECT_NEAR(redOf(bottomRight), 0.0715 * 255, 2.5);
    EXPECT_NEAR(greenOf(bottomRight), 0.088 * 255, 2.5);
    EXPECT_NEAR(blueOf(bottomRight), 0.1155 * 255, 2.5);
}

TEST_F(PaddedFrame, ContentFillsExactlyTheScreenRectangle) {
    const BgraImage frame = render(0);
    EXPECT_EQ(at(frame, 100, 50), bgra(0, 0, 255));
    EXPECT_EQ(at(frame, 699, 349), bgra(0, 0, 255));
    EXPECT_EQ(at(frame, 400, 200), bgra(0, 0, 255));
    for (auto [x, y] : {std::pair{99, 200}, {700, 200}, {400, 49}, {400, 350}})
        EXPECT_LT(redOf(at(frame, x, y)), 100) << x << "," << y;
}

bool allOpaque(const BgraImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (test::alphaOf(at(image, x, y)) != 255)
                return false;
    return true;
}

TEST_F(PaddedFrame, OpaqueSourceGivesAnOpaqueFrameAroundRoundedCorners) {
    EXPECT_TRUE(allOpaque(render(40)));
}

TEST_F(PaddedFrame, ShadowFallsBelowTheScreenNotAbove) {
    const BgraImage frame = render(0);
    // The shadow is offset 24 pixels downwards: 10 pixels under the bottom edge it is much
    // darker than 10 pixels above the top edge, although the gradient is lighter at the top
    // only by a level or so over that distance.
    EXPECT_LT(greenOf(at(frame, 400, 359)) + 8, greenOf(at(frame, 400, 40)));
}

TEST_F(PaddedFrame, RoundedCornerIsTransparentToTheBackground) {
    const BgraImage square = render(0);
    const BgraImage rounded = render(40);
    EXPECT_EQ(redOf(at(square, 101, 51)), 255);
    EXPECT_LT(redOf(at(rounded, 101, 51)), 60); // outside the corner arc: background shows
    EXPECT_EQ(at(rounded, 400, 51), bgra(0, 0, 255));
    EXPECT_EQ(at(rounded, 140, 90), bgra(0, 0, 255)); // inside the arc's circle
}

TEST_F(PaddedFrame, OversizedCornerRadiusIsLimitedToHalfTheShorterSide) {
    // 160 x 80: the screen rectangle is (20, 10, 120, 60), and the largest radius, 48, is more
    // than its half height. Radius 30: the ends become half circles around (50, 40), (110, 40).
    const BgraImage frame = render(1e9, 160, 80);
    EXPECT_EQ(redOf(at(frame, 22, 40)), 255);
    EXPECT_LT(redOf(at(frame, 25, 13)), 60);
    EXPECT_EQ(at(frame, 80, 11), bgra(0, 0, 255));
}

// --- scaling and the camera ---

TEST(CompositionScaling, BilinearScaleMapsEveryColumnAndRowToItsSourcePosition) {
    RenderTestFolder recording(200, 100);
    recording.write();
    Composition composition(recording.folder, 320, 160); // content scale 1.6, no padding
    const BgraImage frame = composeFrame(composition, coordinateSource(200, 100), 1);
    for (int i = 0; i < 320; ++i) {
        const double expected = std::clamp((i + 0.5) / 1.6 - 0.5, 0.0, 199.0);
        ASSERT_NEAR(blueOf(at(frame, i, 80)), expected, 1.01) << "column " << i;
    }
    for (int j = 0; j < 160; ++j) {
        const double expected = std::clamp((j + 0.5) / 1.6 - 0.5, 0.0, 99.0);
        ASSERT_NEAR(greenOf(at(frame, 100, j)), expected, 1.01) << "row " << j;
    }
}

TEST(CompositionCamera, FocusAtTheLeftEdgeIsClampedSoTheCanvasEdgeStaysInView) {
    RenderTestFolder recording(200, 100);
    recording.settings.zooms = std::vector<ZoomSpec>{{0, 10, 2, {{0.1, 0.0, 0.5}}}};
    recording.write();
    Composition composition(recording.folder, 200, 100);
    ASSERT_EQ(composition.zoomCount(), 1u);
    const double t = 5;
    const BgraImage frame = composeFrame(composition, coordinateSource(200, 100), t);
    // c.x is raised from 0 to half = 50: output column i shows source x = (i + 0.5) / 2.
    EXPECT_EQ(blueOf(at(frame, 0, 50)), 0);
    EXPECT_NEAR(blueOf(at(frame, 199, 50)), 99.25, 1);
    EXPECT_NEAR(blueOf(at(frame, 100, 50)), 49.75, 1);
    // The canvas point (0, 0) now shows the source at (0, 75): inverse of the same mapping.
    const Point source = composition.sourceNormalized({0, 0}, t);
    EXPECT_NEAR(source.x, 0, 1e-9);
    EXPECT_NEAR(source.y, 0.75, 1e-9);
    EXPECT_NEAR(greenOf(at(frame, 0, 99)), 74.75, 1);
}

TEST(CompositionCamera, SourceNormalizedIsTheInverseOfThePaddedLayout) {
    RenderTestFolder recording(200, 100);
    recording.settings.padding = 0.1;
    recording.write();
    Composition composition(recording.folder, 800, 400);
    const Point topLeft = composition.sourceNormalized({80, 360}, 0);
    EXPECT_NEAR(topLeft.x, 0, 1e-12);
    EXPECT_NEAR(topLeft.y, 0, 1e-12);
    const Point centre = composition.sourceNormalized({400, 200}, 0);
    EXPECT_NEAR(centre.x, 0.5, 1e-12);
    EXPECT_NEAR(centre.y, 0.5, 1e-12);
}

// --- pixelation ---

TEST(CompositionMasks, CellsTakeOneColourAnchoredAtTheMaskCorner) {
    RenderTestFolder recording(200, 100); // pixel block max(round(100 / 80), 12) = 12
    // Image space (25, 25, 50, 50): source rows and columns 25 ... 74. (Fractions chosen to
    // be exact in binary; 0.2 + 0.4 is not 0.6 and moves the edge a pixel.)
    recording.settings.masks = {{0.125, 0.25, 0.25, 0.5}};
    recording.write();
    Composition composition(recording.folder, 200, 100);
    const BgraImage frame = composeFrame(composition, coordinateSource(200, 100), 1);
    // The cell at the mask's lower-left corner: columns 25 ... 36, rows 63 ... 74, coloured
    // from its centre (31, 69).
    for (int y = 63; y < 75; ++y)
        for (int x = 25; x < 37; ++x)
            ASSERT_EQ(at(frame, x, y), bgra(31, 69, 128)) << x << "," << y;
    EXPECT_EQ(at(frame, 37, 74), bgra(43, 69, 128));
    EXPECT_EQ(at(frame, 25, 62), bgra(31, 57, 128));
    // Outside the mask the picture is untouched.
    EXPECT_EQ(at(frame, 24, 50), bgra(24, 50, 128));
    EXPECT_EQ(at(frame, 75, 50), bgra(75, 50, 128));
    EXPECT_EQ(at(frame, 50, 75), bgra(50, 75, 128));
    EXPECT_EQ(at(frame, 50, 24), bgra(50, 24, 128));
}

// Overlapping masks, an identical pair among them, pixelate as if each were applied to the
// picture the earlier ones left: a plain sequential reference, mask after mask.
TEST(CompositionMasks, OverlappingMasksPixelateOneAfterAnother) {
    constexpr int W = 200, H = 100, block = 12;
    RenderTestFolder recording(W, H);
    const std::vector<MaskRect> masks = {{0.125, 0.25, 0.25, 0.5},
                                         {0.25, 0.375, 0.25, 0.5},
                                         {0.125, 0.25, 0.25, 0.5},
                                         {0.0625, 0.125, 0.5, 0.5},
                                         {0.3125, 0.5, 0.125, 0.25}};
    recording.settings.masks = masks;
    recording.write();
    Composition composition(recording.folder, W, H);
    const BgraImage frame = composeFrame(composition, coordinateSource(W, H), 1);

    const BgraImage source = coordinateSource(W, H);
    std::vector<uint32_t> expected(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        std::copy_n(source.view().pixels(y), W, expected.begin() + y * W);
    for (const MaskRect& mask : masks) {
        // Whole pixels in image space (bottom-up), as the composer takes them.
        const int minX = static_cast<int>(std::floor(mask.x * W));
        const int maxX = static_cast<int>(std::ceil((mask.x + mask.width) * W));
        const int minY = static_cast<int>(std::floor(H - (mask.y + mask.height) * H));
        const int maxY = static_cast<int>(std::ceil(H - mask.y * H));
        const std::vector<uint32_t> before = expected;
        for (int y = H - maxY; y < H - minY; ++y)
            for (int x = minX; x < maxX; ++x) {
                const int column = (x - minX) / block, row = (H - 1 - y - minY) / block;
                const int cx = std::clamp(minX + column * block + block / 2, 0, W - 1);
                const int cy = std::clamp(H - (minY + row * block + block / 2), 0, H - 1);
                expected[static_cast<size_t>(y * W + x)] = before[static_cast<size_t>(cy * W + cx)];
            }
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(at(frame, x, y), expected[static_cast<size_t>(y * W + x)]) << x << "," << y;
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CompositionMasks, MoreMasksThanTheBoundKeepTheFirstAndSaySo) {
    RenderTestFolder recording(200, 100);
    recording.settings.masks.assign(Composition::maxMasks + 5, MaskRect{0.1, 0.1, 0.5, 0.5});
    recording.settings.masks.front() = MaskRect{0.5, 0.5, 0.25, 0.25};
    recording.write();
    const std::string written = fileText(recording.folder.path() / "project.json");
    Composition composition(recording.folder, 200, 100);
    EXPECT_EQ(composition.settings().masks.size(), Composition::maxMasks);
    EXPECT_EQ(composition.settings().masks.front(), (MaskRect{0.5, 0.5, 0.25, 0.25}));
    EXPECT_EQ(composition.droppedMasks(), 5u);
    // The file stays as the user left it until the next edit.
    EXPECT_EQ(fileText(recording.folder.path() / "project.json"), written);
}

TEST(CompositionMasks, MaskReachingOutsideThePictureIsCutToIt) {
    RenderTestFolder recording(200, 100);
    recording.settings.masks = {{0.9, -0.5, 0.5, 0.7}}; // source columns 180 ... 199, rows 0 ... 19
    recording.write();
    Composition composition(recording.folder, 200, 100);
    const BgraImage frame = composeFrame(composition, coordinateSource(200, 100), 1);
    EXPECT_EQ(at(frame, 199, 0), at(frame, 192, 0));
    EXPECT_EQ(at(frame, 179, 0), bgra(179, 0, 128));
    EXPECT_EQ(at(frame, 190, 20), bgra(190, 20, 128));
}

// --- click rings ---

struct RingCase {
    double age;
    bool drawn;
};

class CompositionRings : public ::testing::TestWithParam<RingCase> {};

TEST_P(CompositionRings, RingGrowsAndFadesOverItsLifetime) {
    RenderTestFolder recording(400, 400);
    recording.track.events = {recording.sample(1, 200, 200, PointerKind::down)};
    recording.write();
    Composition composition(recording.folder, 400, 400);
    const BgraImage frame =
        composeFrame(composition, solidSource(400, 400, bgra(0, 0, 0)), 1 + GetParam().age);
    const double p = GetParam().age / 0.4;
    const double diameter = 2 * (30 + 90 * p);
    const double middle = 116.0 * diameter / 256; // radius of the stroke's centre line
    const uint32_t onRing = at(frame, static_cast<int>(200 + middle), 200);
    if (!GetParam().drawn) {
        EXPECT_EQ(onRing, bgra(0, 0, 0));
        return;
    }
    const double opacity = (1 - p) * 0.85;
    EXPECT_NEAR(redOf(onRing), 255 * opacity, 6);
    EXPECT_NEAR(greenOf(onRing), 0.42 * 255 * opacity, 6);
    // Inside the ring and outside it the picture shows.
    EXPECT_EQ(at(frame, static_cast<int>(200 + middle * 0.7), 200), bgra(0, 0, 0));
    EXPECT_EQ(at(frame, static_cast<int>(200 + middle * 1.3) + 2, 200), bgra(0, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(Ages, CompositionRings,
                         ::testing::Values(RingCase{0.0, true}, RingCase{0.2, true},
                                           RingCase{0.3, true}, RingCase{0.4, false},
                                           RingCase{-0.1, false}));

// Thousands of clicks at once (a pointer.json that says so): only the newest rings are drawn,
// so that a frame costs what a few rings cost.
TEST(CompositionRings, OfThousandsAtOnceOnlyTheNewestAreDrawn) {
    RenderTestFolder recording(400, 400);
    for (int i = 0; i < 5000; ++i)
        recording.track.events.push_back(
            recording.sample(1 + 0.3 * i / 5000, 10 + i % 380, 200, PointerKind::down));
    recording.write();
    Composition composition(recording.folder, 400, 400);
    const std::shared_ptr<const CompositionSnapshot> snapshot = composition.snapshot();
    const RenderState& state = snapshot->renderState();
    const double at = 1.3;
    const std::vector<RingPlacement> rings = ringPlacements(state, at, cameraTransform(state, at));
    ASSERT_EQ(rings.size(), maxClickMarks);
    const double newest = 1 + 0.3 * 4999 / 5000;
    EXPECT_NEAR(rings.back().progress, (at - newest) / ringLifetime, 1e-9);
    EXPECT_LT(rings.front().progress, rings.back().progress + 0.01);
}

// --- cursor ---

// A 16 x 16 point cursor with the hot spot at (4, 4) and a red 4 x 4 block right below and
// right of it.
class CompositionCursor : public ::testing::Test {
protected:
    CompositionCursor() : recording(200, 100) {
        recording.restingPointer(100, 60);
        recording.addCursor("c0", 16, 16, 4, 4);
    }
    BgraImage cursorPng() const {
        return makeImage(16, 16, [](int x, int y) {
            return x >= 4 && x < 8 && y >= 4 && y < 8 ? bgra(0, 0, 255) : bgra(0, 0, 0, 0);
        });
    }
    BgraImage render(const Composition& composition) const {
        return composeFrame(composition, solidSource(200, 100, bgra(0, 0, 0)), 2);
    }
    RenderTestFolder recording;
};

TEST_F(CompositionCursor, HotSpotLandsOnThePointerPosition) {
    recording.settings.cursorScale = 1;
    recording.writeCursorPng("c0", cursorPng());
    recording.write();
    Composition composition(recording.folder, 200, 100);
    const BgraImage frame = render(composition);
    EXPECT_GT(redOf(at(frame, 100, 60)), 250);
    EXPECT_GT(redOf(at(frame, 103, 63)), 250);
    EXPECT_EQ(at(frame, 99, 60), bgra(0, 0, 0));
    EXPECT_EQ(at(frame, 100, 59), bgra(0, 0, 0));
    EXPECT_EQ(at(frame, 104, 64), bgra(0, 0, 0));
}

TEST_F(CompositionCursor, CursorScaleEnlargesAroundTheHotSpot) {
    recording.settings.cursorScale = 2;
    recording.writeCursorPng("c0", cursorPng());
    recording.write();
    Composition composition(recording.folder, 200, 100);
    const BgraImage frame = render(composition);
    EXPECT_GT(redOf(at(frame, 101, 61)), 250);
    EXPECT_GT(redOf(at(frame, 106, 66)), 250);
    EXPECT_EQ(at(frame, 98, 58), bgra(0, 0, 0));
    EXPECT_EQ(at(frame, 109, 69), bgra(0, 0, 0));
}

TEST_F(CompositionCursor, CursorTheDesktopDrewIntoThePictureGetsNoSecondOne) {
    recording.settings.cursorScale = 1;
    recording.writeCursorPng("c0", cursorPng());
    recording.info.cursorMode = "embedded";
    recording.write();
    Composition embedded(recording.folder, 200, 100);
    EXPECT_TRUE(samePixels(render(embedded), solidSource(200, 100, bgra(0, 0, 0))));

    recording.info.cursorMode = "metadata"; // positions beside the picture: drawn as always
    recording.write();
    Composition beside(recording.folder, 200, 100);
    EXPECT_GT(redOf(at(render(beside), 100, 60)), 250);
}

TEST_F(CompositionCursor, DamagedPngIsSkippedAndTheFrameHasNoCursor) {
    recording.folder.write("cursors/c0.png", "\x89PNG but not really");
    recording.write();
    Composition composition(recording.folder, 200, 100);
    const BgraImage frame = render(composition);
    EXPECT_TRUE(samePixels(frame, solidSource(200, 100, bgra(0, 0, 0))));
}

TEST_F(CompositionCursor, CursorFileOutsideTheFolderIsNotRead) {
    recording.track.cursorImages[0].file = "../c0.png";
    recording.writeCursorPng("c0", cursorPng());
    std::filesystem::copy_file(recording.folder.path() / "cursors/c0.png",
                               recording.folder.path().parent_path() / "c0.png",
                               std::filesystem::copy_options::overwrite_existing);
    recording.write();
    Composition composition(recording.folder, 200, 100);
    EXPECT_TRUE(samePixels(render(composition), solidSource(200, 100, bgra(0, 0, 0))));
    std::filesystem::remove(recording.folder.path().parent_path() / "c0.png");
}

TEST_F(CompositionCursor, EqualSettingsDoNotRebuildAndCursorPicturesAreDecodedOnce) {
    recording.settings.cursorScale = 1;
    recording.writeCursorPng("c0", cursorPng());
    recording.write();
    Composition composition(recording.folder, 200, 100);
    int rebuilds = 0;
    const Composition::StateObserverToken token = composition.observeState([&] { ++rebuilds; });
    composition.setSettings(recording.settings);
    EXPECT_EQ(rebuilds, 0);
    // A picture replaced on disk later is not read again: the composition decoded it once.
    recording.writeCursorPng("c0", makeImage(16, 16, [](int, int) { return bgra(0, 255, 0); }));
    ProjectSettings changed = recording.settings;
    changed.cursorScale = 1.0000001;
    composition.setSettings(changed);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_GT(redOf(at(render(composition), 100, 60)), 250);
}

struct CropEdgeCase {
    double pointerX;
    bool drawn;
};

class CompositionCursorAtCrop : public ::testing::TestWithParam<CropEdgeCase> {};

TEST_P(CompositionCursorAtCrop, CursorIsDrawnUpToTwoPixelsOutsideTheCrop) {
    RenderTestFolder recording(200, 100);
    recording.settings.cropLeft = 0.25; // crop from x = 50
    recording.restingPointer(GetParam().pointerX, 50);
    recording.addCursor("c0", 16, 16, 0, 0);
    recording.writeCursorPng("c0", makeImage(16, 16, [](int, int) { return bgra(0, 0, 255); }));
    recording.write();
    Composition composition(recording.folder, 200, 100);
    const BgraImage frame = composeFrame(composition, solidSource(200, 100, bgra(0, 0, 0)), 2);
    int red = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            red += redOf(at(frame, x, y)) > 200;
    EXPECT_EQ(red > 0, GetParam().drawn);
}

INSTANTIATE_TEST_SUITE_P(Edges, CompositionCursorAtCrop,
                         ::testing::Values(CropEdgeCase{50, true}, CropEdgeCase{49, true},
                                           CropEdgeCase{47, false}));

// --- webcam bubble ---

struct BubbleCase {
    int corner;
    int centreX, centreY; // buffer coordinates of the bubble's centre
};

class CompositionBubble : public ::testing::TestWithParam<BubbleCase> {};

TEST_P(CompositionBubble, BubbleSitsInItsCornerAsARoundPicture) {
    RenderTestFolder recording(400, 200);
    recording.info.webcamFile = "webcam.mov";
    recording.folder.write("webcam.mov", "stand-in");
    recording.settings.webcamSize = 0.3; // 60 pixels, margin 6
    recording.settings.webcamCorner = GetParam().corner;
    recording.write();
    Composition composition(recording.folder, 400, 200);
    ASSERT_TRUE(composition.hasWebcam());
    const BgraImage webcam = solidSource(64, 48, bgra(0, 255, 0));
    const BgraImage frame =
        composeFrame(composition, solidSource(400, 200, bgra(0, 0, 0)), 1, &webcam);
    const int cx = GetParam().centreX, cy = GetParam().centreY;
    EXPECT_EQ(at(frame, cx, cy), bgra(0, 255, 0));
    EXPECT_EQ(at(frame, cx + 15, cy - 15), bgra(0, 255, 0));
    // The square's corner lies outside the disc: the source shows, possibly under the shadow.
    EXPECT_LT(greenOf(at(frame, cx - 29, cy - 29)), 20);
    // The rim: white at 0.85 just inside the edge.
    const uint32_t rim = at(frame, cx - 29, cy);
    EXPECT_GT(redOf(rim), 150);
    EXPECT_GT(blueOf(rim), 150);
}

INSTANTIATE_TEST_SUITE_P(Corners, CompositionBubble,
                         ::testing::Values(BubbleCase{0, 364, 164}, BubbleCase{1, 36, 164},
                                           BubbleCase{2, 364, 36}, BubbleCase{3, 36, 36}));

TEST(CompositionBubbleState, NoBubbleWhenDisabledOrWithoutWebcamFile) {
    RenderTestFolder recording(400, 200);
    recording.info.webcamFile = "webcam.mov";
    recording.write(); // the file itself is missing
    const BgraImage webcam = solidSource(64, 48, bgra(0, 255, 0));
    const BgraImage black = solidSource(400, 200, bgra(0, 0, 0));
    {
        Composition composition(recording.folder, 400, 200);
        EXPECT_FALSE(composition.hasWebcam());
        EXPECT_TRUE(samePixels(composeFrame(composition, black, 1, &webcam), black));
    }
    recording.folder.write("webcam.mov", "stand-in");
    recording.settings.webcamEnabled = false;
    recording.write();
    Composition composition(recording.folder, 400, 200);
    EXPECT_TRUE(composition.hasWebcam());
    EXPECT_TRUE(samePixels(composeFrame(composition, black, 1, &webcam), black));
}

// --- bands ---

TEST(CompositionBands, BandsAndThreadsGiveTheSameFrameAsOnePass) {
    RenderTestFolder recording(300, 200);
    recording.settings.padding = 0.05;
    recording.settings.cornerRadius = 20;
    recording.settings.masks = {{0.2, 0.2, 0.3, 0.3}};
    recording.settings.zooms = std::vector<ZoomSpec>{{0, 10, 1.7, {{0.1, 0.3, 0.4}}}};
    recording.restingPointer(150, 100);
    recording.addCursor("c0", 16, 16, 4, 4);
    recording.writeCursorPng("c0", makeImage(16, 16, [](int, int) { return bgra(0, 0, 255); }));
    recording.track.events.push_back(recording.sample(2.9, 150, 100, PointerKind::down));
    // A bubble 90 pixels high, across bands and chunks.
    recording.info.webcamFile = "webcam.mov";
    recording.folder.write("webcam.mov", "stand-in");
    recording.settings.webcamSize = 0.5;
    recording.write();
    Composition composition(recording.folder, 320, 180);
    const BgraImage source = coordinateSource(300, 200);
    const BgraImage camera = coordinateSource(64, 48);
    const BgraConstView webcam = camera.view();
    const BgraImage whole = composeFrame(composition, source, 3, &camera);
    BgraImage banded(320, 180);
    for (int first = 0; first < 180; first += 37)
        composition.compose(source.view(), &webcam, 3, banded.view(), first, 37);
    EXPECT_TRUE(allOpaque(whole)); // zoomed: the shadow follows the camera
    EXPECT_TRUE(samePixels(whole, banded));
    BgraImage parallel(320, 180);
    composition.composeParallel(source.view(), &webcam, 3, parallel.view(), 4);
    EXPECT_TRUE(samePixels(whole, parallel));

    // Handed over in chunks instead: the same rows, each once, in order, without a buffer.
    BgraImage sunk(320, 180);
    const auto snapshot = composition.snapshot();
    for (int first = 0; first < 180; first += 74) {
        int next = first;
        const int end = std::min(180, first + 74);
        snapshot->compose(source.view(), &webcam, 3, first, 74,
                          [&](BgraConstView rows, int top, int count) {
                              ASSERT_EQ(top, next);
                              ASSERT_TRUE(count > 0 && count <= rowsPerChunk);
                              ASSERT_EQ(rows.height, count);
                              for (int y = 0; y < count; ++y)
                                  std::copy_n(rows.pixels(y), 320, sunk.view().pixels(top + y));
                              next += count;
                          });
        EXPECT_EQ(next, end);
    }
    EXPECT_TRUE(samePixels(whole, sunk));

    // Only some column spans, one of them cutting through the bubble: their pixels as the
    // whole rows have them.
    BgraImage spanned(320, 180);
    for (int y = 0; y < 180; ++y) {
        std::copy_n(whole.view().pixels(y), 320, spanned.view().pixels(y));
        std::fill_n(spanned.view().pixels(y) + 180, 100, 0u);
    }
    snapshot->compose(
        source.view(), &webcam, 3, 0, 180,
        [&](BgraConstView rows, int top, int count, int column) {
            for (int y = 0; y < count; ++y)
                std::copy_n(rows.pixels(y), rows.width, spanned.view().pixels(top + y) + column);
        },
        [](int, int, std::vector<ColumnSpan>& spans) {
            spans.push_back({180, 280});
        });
    EXPECT_TRUE(samePixels(whole, spanned));
}

// --- construction errors ---

TEST(CompositionErrors, ImplausiblePictureSizeIsRejectedWithAGermanMessage) {
    RenderTestFolder recording(1000000000, 1080);
    recording.write();
    try {
        Composition composition(recording.folder);
        FAIL() << "accepted a picture 10^9 pixels wide";
    } catch (const RecorderError& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("1000000000"));
        EXPECT_THAT(error.what(), ::testing::HasSubstr("Bildgröße"));
    }
}

TEST(CompositionErrors, NonPositiveCanvasIsRejected) {
    RenderTestFolder recording(200, 100);
    recording.write();
    EXPECT_THROW(Composition(recording.folder, 0, 100), RecorderError);
    EXPECT_THROW(Composition(recording.folder, 200, -1), RecorderError);
}

TEST(CompositionErrors, MissingCaptureJsonPassesItsErrorOn) {
    test::TestFolder empty;
    try {
        Composition composition(empty.path());
        FAIL();
    } catch (const RecorderError&) {
        FAIL() << "the file's own error is expected";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("capture.json"));
    }
}

// A padding beyond the editor's range is its bound, not a canvas without the picture.
TEST(CompositionErrors, PaddingBeyondItsRangeStillShowsThePicture) {
    RenderTestFolder recording(200, 100);
    recording.settings.padding = 0.7;
    recording.write();
    Composition composition(recording.folder, 200, 100);
    EXPECT_EQ(composition.settings().padding, settingRanges::padding.maximum);
    const BgraImage frame = composeFrame(composition, solidSource(200, 100, bgra(0, 0, 255)), 1);
    EXPECT_GT(redOf(at(frame, 100, 50)), 200);
}

} // namespace
} // namespace spulwerk
