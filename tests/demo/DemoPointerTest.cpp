// The demo pointer track and its cursor images: the script holds for short and long movies,
// the records keep pointer.json's invariants, and the PNGs match their records.
#include "demo/DemoPointer.h"

#include "base/TestFolder.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace spulwerk;
using namespace spulwerk::demo;

namespace {

struct ScriptCase {
    double seconds;
    int width, height;
};

class DemoPointerScript : public testing::TestWithParam<ScriptCase> {};

TEST_P(DemoPointerScript, HoldsClicksADragAScrollAndCursorChanges) {
    const ScriptCase c = GetParam();
    const DemoDesktop desktop(c.width, c.height, c.seconds);
    const PointerTrack track = makeDemoPointerTrack(desktop.layout(), c.width, c.height, c.seconds);

    std::set<std::pair<int, int>> clickPlaces;
    int drags = 0, scrolls = 0, moves = 0;
    bool pressed = false;
    std::vector<double> steps; // between consecutive moves or drags
    double lastMotion = -1;
    for (size_t i = 0; i < track.events.size(); ++i) {
        const PointerSample& e = track.events[i];
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_GE(e.t, track.events[i - 1].t);
        }
        EXPECT_GE(e.t, 0);
        EXPECT_LE(e.t, c.seconds);
        EXPECT_TRUE(e.px >= 0 && e.px < c.width && e.py >= 0 && e.py < c.height);
        EXPECT_DOUBLE_EQ(e.nx, e.px / c.width);
        EXPECT_DOUBLE_EQ(e.ny, e.py / c.height);
        const bool hasButton = e.kind != PointerKind::move && e.kind != PointerKind::scroll;
        EXPECT_EQ(e.button.has_value(), hasButton);
        if (hasButton) {
            EXPECT_EQ(*e.button, PointerButton::left);
        }
        EXPECT_EQ(e.dx.has_value(), e.kind == PointerKind::scroll);
        switch (e.kind) {
        case PointerKind::down:
            EXPECT_FALSE(pressed);
            pressed = true;
            clickPlaces.insert({static_cast<int>(e.px), static_cast<int>(e.py)});
            break;
        case PointerKind::up:
            EXPECT_TRUE(pressed);
            pressed = false;
            break;
        case PointerKind::drag:
            EXPECT_TRUE(pressed);
            ++drags;
            if (lastMotion >= 0)
                steps.push_back(e.t - lastMotion);
            lastMotion = e.t;
            break;
        case PointerKind::scroll:
            ++scrolls;
            break;
        case PointerKind::move:
            EXPECT_FALSE(pressed);
            if (lastMotion >= 0)
                steps.push_back(e.t - lastMotion);
            lastMotion = e.t;
            ++moves;
            break;
        }
    }
    EXPECT_FALSE(pressed);
    EXPECT_GE(clickPlaces.size(), 3u);
    EXPECT_GE(drags, 3);
    EXPECT_GE(scrolls, 3);
    EXPECT_GE(moves, 10);
    // While the pointer moves, samples follow each other at about 60 Hz.
    ASSERT_FALSE(steps.empty());
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    EXPECT_NEAR(steps[steps.size() / 2], 1 / 60.0, 0.004);

    ASSERT_FALSE(track.cursorChanges.empty());
    EXPECT_EQ(track.cursorChanges.front().t, 0);
    std::set<std::string> changed;
    for (size_t i = 0; i < track.cursorChanges.size(); ++i) {
        changed.insert(track.cursorChanges[i].id);
        if (i > 0) {
            EXPECT_GE(track.cursorChanges[i].t, track.cursorChanges[i - 1].t);
            EXPECT_NE(track.cursorChanges[i].id, track.cursorChanges[i - 1].id);
        }
    }
    std::set<std::string> listed;
    for (const CursorImage& image : track.cursorImages)
        listed.insert(image.id);
    EXPECT_EQ(changed, listed);
    EXPECT_TRUE(listed.count("c0") && listed.count("c1"));
    EXPECT_TRUE(
        std::is_sorted(track.cursorImages.begin(), track.cursorImages.end(),
                       [](const CursorImage& a, const CursorImage& b) { return a.id < b.id; }));
}

INSTANTIATE_TEST_SUITE_P(DemoPointer, DemoPointerScript,
                         testing::Values(ScriptCase{0.5, 320, 180}, ScriptCase{2, 320, 180},
                                         ScriptCase{10, 1920, 1080}, ScriptCase{60, 2560, 1600}),
                         [](const testing::TestParamInfo<ScriptCase>& param) {
                             return std::to_string(static_cast<int>(param.param.seconds * 10)) +
                                    "ds_" + std::to_string(param.param.width) + "x" +
                                    std::to_string(param.param.height);
                         });

TEST(DemoPointer, TrackReadsBackFromPointerJson) {
    test::TestFolder folder;
    const DemoDesktop desktop(640, 360, 3);
    const PointerTrack track = makeDemoPointerTrack(desktop.layout(), 640, 360, 3);
    track.save(folder.path());
    EXPECT_EQ(PointerTrack::load(folder.path()), track);
}

TEST(DemoPointer, CursorImagesMatchTheirRecords) {
    test::TestFolder folder;
    const std::vector<CursorImage> images = demoCursorImages();
    ASSERT_TRUE(writeDemoCursorImages(folder.path(), images));
    for (const CursorImage& image : images) {
        SCOPED_TRACE(image.id);
        EXPECT_EQ(image.file, "cursors/" + image.id + ".png");
        EXPECT_TRUE(image.visible);
        EXPECT_TRUE(image.scale == 1 || image.scale == 2);
        cairo_surface_t* png =
            cairo_image_surface_create_from_png((folder.path() / image.file).c_str());
        ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
        const int w = cairo_image_surface_get_width(png);
        const int h = cairo_image_surface_get_height(png);
        EXPECT_EQ(w, image.width * image.scale);
        EXPECT_EQ(h, image.height * image.scale);
        // The hot spot lies on the drawn shape, and the shape does not fill its image.
        const unsigned char* data = cairo_image_surface_get_data(png);
        const int stride = cairo_image_surface_get_stride(png);
        auto alpha = [&](double x, double y) {
            return data[static_cast<int>(y) * stride + static_cast<int>(x) * 4 + 3];
        };
        EXPECT_GT(alpha(image.hotspotX * image.scale, image.hotspotY * image.scale), 128);
        int transparent = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                transparent += alpha(x, y) == 0;
        EXPECT_GT(transparent, w * h / 4);
        cairo_surface_destroy(png);
    }
}

} // namespace
