// The render state across settings changes: a state built from the previous one equals one
// built afresh, the picture at a smaller pixel size is the canvas scaled down, and background
// rebuilds swap in whole with a notice.
#include "render/Composition.h"
#include "render/RenderTestFolder.h"
#include "render/StaticImages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

namespace spulwerk {
namespace {

using test::bgra;
using test::makeImage;
using test::RenderTestFolder;

constexpr int sourceW = 320, sourceH = 180;
constexpr int canvasW = 640, canvasH = 360;

// A picture with detail everywhere, so that a misplaced edge shows.
BgraImage stripes() {
    return makeImage(sourceW, sourceH, [](int x, int y) {
        return bgra((x * 7) & 0xff, (y * 5) & 0xff, ((x / 16 + y / 16) % 2) * 200);
    });
}

// A smooth picture: resampling it at another size changes next to nothing.
BgraImage gradient() {
    return makeImage(sourceW, sourceH,
                     [](int x, int y) { return bgra(x * 255 / sourceW, y * 255 / sourceH, 128); });
}

BgraImage compose(const Composition& composition, int width, int height, double at = 2,
                  const BgraImage* webcam = nullptr, const BgraImage& source = stripes()) {
    BgraImage out(width, height);
    BgraConstView camera;
    if (webcam)
        camera = webcam->view();
    composition.compose(source.view(), webcam ? &camera : nullptr, at, out.view());
    return out;
}

ZoomSpec zoomAt(double start, double end, double scale) {
    ZoomSpec zoom;
    zoom.start = start;
    zoom.end = end;
    zoom.scale = scale;
    zoom.focus = {FocusKey{start, 0.35, 0.4}};
    return zoom;
}

bool samePixels(const BgraImage& a, const BgraImage& b) {
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.view().row(y), b.view().row(y), static_cast<size_t>(a.width()) * 4))
            return false;
    return true;
}

// The largest difference of one channel between two images of the same size.
int largestDifference(const BgraImage& a, const BgraImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uint8_t* rowA = a.view().row(y);
        const uint8_t* rowB = b.view().row(y);
        for (int i = 0; i < 4 * a.width(); ++i)
            largest = std::max(largest, std::abs(rowA[i] - rowB[i]));
    }
    return largest;
}

struct Recording {
    RenderTestFolder folder{sourceW, sourceH};
    Recording() {
        folder.settings.padding = 0.08;
        folder.settings.cornerRadius = 20;
        folder.info.webcamFile = "webcam.mov";
        folder.restingPointer(100, 60);
        folder.addCursor("c0", 16, 16, 0, 0);
        folder.writeCursorPng("c0", makeImage(16, 16, [](int, int) { return bgra(0, 0, 255); }));
        folder.track.events.push_back(folder.sample(1.9, 100, 60, PointerKind::down));
        folder.write();
        std::ofstream(folder.folder.path() / "webcam.mov") << "a webcam movie";
    }
};

TEST(CompositionState, aStateBuiltFromThePreviousEqualsOneBuiltAfresh) {
    Recording recording;
    Composition changing(recording.folder.folder, canvasW, canvasH);
    const BgraImage webcam = makeImage(64, 48, [](int x, int) { return bgra(x * 4, 200, 0); });
    // Each step changes something else; some go back to an earlier value.
    const std::vector<std::pair<const char*, void (*)(ProjectSettings&)>> steps = {
        {"background",
         [](ProjectSettings& s) {
             s.backgroundRed = 0.6;
         }},
        {"padding",
         [](ProjectSettings& s) {
             s.padding = 0.02;
         }},
        {"corner radius",
         [](ProjectSettings& s) {
             s.cornerRadius = 4;
         }},
        {"volume",
         [](ProjectSettings& s) {
             s.systemVolume = 1.7;
         }},
        {"smoothing",
         [](ProjectSettings& s) {
             s.smoothing = 0.9;
         }},
        {"zoom",
         [](ProjectSettings& s) {
             s.zooms = std::vector<ZoomSpec>{zoomAt(1, 3, 1.8)};
         }},
        {"webcam corner",
         [](ProjectSettings& s) {
             s.webcamCorner = 3;
         }},
        {"crop",
         [](ProjectSettings& s) {
             s.cropLeft = 0.1;
         }},
        {"background back",
         [](ProjectSettings& s) {
             s.backgroundRed = 0.13;
         }},
        {"webcam off",
         [](ProjectSettings& s) {
             s.webcamEnabled = false;
         }},
    };
    ProjectSettings settings = changing.settings();
    for (const auto& [name, change] : steps) {
        change(settings);
        changing.setSettings(settings);
        settings.save(recording.folder.folder);
        const Composition fresh(recording.folder.folder, canvasW, canvasH);
        for (double at : {0.5, 1.95, 2.5}) {
            EXPECT_TRUE(samePixels(compose(changing, canvasW, canvasH, at, &webcam),
                                   compose(fresh, canvasW, canvasH, at, &webcam)))
                << name << " at " << at;
        }
    }
}

// Pixels of a picture that differ by more than `tolerance` in some channel from the 2 × 2
// average of a picture twice its size.
int pixelsOffHalf(const BgraImage& half, const BgraImage& full, int tolerance) {
    int off = 0;
    for (int y = 0; y < half.height(); ++y) {
        for (int x = 0; x < half.width(); ++x) {
            const uint32_t p = half.view().pixels(y)[x];
            for (int shift = 0; shift < 32; shift += 8) {
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += static_cast<int>(
                            (full.view().pixels(2 * y + dy)[2 * x + dx] >> shift) & 0xff);
                if (std::abs(static_cast<int>((p >> shift) & 0xff) * 4 - sum) > 4 * tolerance) {
                    ++off;
                    break;
                }
            }
        }
    }
    return off;
}

TEST(CompositionState, aSmallerPixelSizeShowsTheCanvasScaledDown) {
    Recording recording;
    recording.folder.settings.cursorScale = 2;
    recording.folder.write();
    Composition composition(recording.folder.folder, canvasW, canvasH);
    const BgraImage webcam = makeImage(64, 48, [](int, int) { return bgra(0, 200, 0); });
    // Without a zoom, then inside one (camera scaled), with the cursor and a click ring.
    ProjectSettings settings = composition.settings();
    settings.zooms = std::vector<ZoomSpec>{zoomAt(2.2, 4, 2)};
    composition.setSettings(settings);
    for (double at : {1.95, 3.5}) {
        const BgraImage full = compose(composition, canvasW, canvasH, at, &webcam, gradient());
        const BgraImage half =
            compose(composition, canvasW / 2, canvasH / 2, at, &webcam, gradient());
        // Resampling the smooth source differs by a few levels; a length left unscaled (the
        // corner radius, the rim, the cursor, the ring) misplaces whole edges: hundreds of
        // pixels off by more than 32.
        EXPECT_LT(pixelsOffHalf(half, full, 32), 60) << at;
    }
    // The canvas itself is unchanged by composing at another size.
    const BgraImage before = compose(composition, canvasW, canvasH);
    compose(composition, 200, 113);
    EXPECT_TRUE(samePixels(before, compose(composition, canvasW, canvasH)));
    EXPECT_THROW(compose(composition, canvasW + 1, canvasH), std::invalid_argument);
}

TEST(CompositionState, imagesDrawnOnSeveralThreadsAreThoseOfOne) {
    const Rect screen{40, 30, 555, 301};
    const BgraImage background = makeBackground(canvasW, canvasH, {0.3, 0.5, 0.7}, 1);
    const AlphaImage shadow = makeShadowAlpha(canvasW, canvasH, screen, 17, 0.5, 1);
    const BgraImage base = composeShadowedBase(background, shadow, 1);
    for (int threads : {2, 3, 7}) {
        EXPECT_TRUE(
            samePixels(background, makeBackground(canvasW, canvasH, {0.3, 0.5, 0.7}, threads)))
            << threads;
        const AlphaImage split = makeShadowAlpha(canvasW, canvasH, screen, 17, 0.5, threads);
        bool sameShadow = true;
        for (int y = 0; y < canvasH; ++y)
            sameShadow = sameShadow && std::memcmp(shadow.row(y), split.row(y), canvasW) == 0;
        EXPECT_TRUE(sameShadow) << threads;
        EXPECT_TRUE(samePixels(base, composeShadowedBase(background, split, threads))) << threads;
    }
}

// The editor leaves the paused frame to the notice while a rebuild is pending: a pending
// rebuild must always end in a notice, and none is pending once the state is installed.
TEST(CompositionState, aPendingRebuildEndsInANotice) {
    Recording recording;
    Composition composition(recording.folder.folder, canvasW, canvasH);
    EXPECT_FALSE(composition.rebuildPending());
    composition.setRebuildMode(Composition::RebuildMode::inBackground);
    compose(composition, 320, 180); // a composed size besides the canvas
    std::atomic<int> notices{0};
    const Composition::StateObserverToken token = composition.observeState([&] { ++notices; });
    ProjectSettings settings = composition.settings();
    for (int i = 1; i <= 12; ++i) {
        const int before = notices.load();
        settings.cornerRadius = 4 + i;
        composition.setSettings(settings);
        const bool pending = composition.rebuildPending();
        composition.waitForRebuild();
        EXPECT_FALSE(composition.rebuildPending()) << i;
        if (pending) {
            EXPECT_GT(notices.load(), before) << i;
        }
    }
}

TEST(CompositionState, backgroundRebuildsSwapInWholeWithANotice) {
    Recording recording;
    Composition composition(recording.folder.folder, canvasW, canvasH);
    composition.setRebuildMode(Composition::RebuildMode::inBackground);
    const BgraImage before = compose(composition, canvasW, canvasH);
    std::atomic<int> notices{0};
    std::atomic<bool> onOtherThread{false};
    const std::thread::id caller = std::this_thread::get_id();
    const Composition::StateObserverToken token = composition.observeState([&] {
        ++notices;
        if (std::this_thread::get_id() != caller)
            onOtherThread = true;
    });
    ProjectSettings settings = composition.settings();
    for (int i = 1; i <= 8; ++i) {
        settings.padding = 0.01 * i;
        settings.backgroundBlue = 0.1 * i;
        composition.setSettings(settings);
        // Frames meanwhile show one complete look: the old one or one of the new ones.
        EXPECT_EQ(compose(composition, canvasW, canvasH).width(), canvasW);
    }
    composition.waitForRebuild();
    EXPECT_TRUE(onOtherThread);
    EXPECT_GE(notices.load(), 1);
    settings.save(recording.folder.folder);
    // The background rebuilds draw the background the preview's way, within rounding of the
    // exact one; everything else is the fresh composition's, pixel for pixel.
    const Composition fresh(recording.folder.folder, canvasW, canvasH);
    EXPECT_LE(
        largestDifference(compose(composition, canvasW, canvasH), compose(fresh, canvasW, canvasH)),
        2);
    EXPECT_GT(largestDifference(before, compose(composition, canvasW, canvasH)), 20);
}

} // namespace
} // namespace spulwerk
