// The test bed itself: the headless desktop comes up with its portal, the counter client's
// picture is on the output as the tests read it, and Xwayland answers when asked for.
#include "demo/FrameCounterBand.h"
#include "support/WaylandDesktopFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace spulwerk::test {
namespace {

// The output as grim sees it, in BGRA.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;
    BgraConstView view() const { return {bgra.data(), width, height, width * 4}; }
    uint32_t rgbAt(int x, int y) const {
        const uint8_t* p = bgra.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

Screenshot screenshot(const WaylandDesktop& desktop) {
    ChildProcess grim({"grim", "-t", "ppm", "-"}, true, desktop.clientEnvironment());
    const std::string ppm = grim.readAll(10);
    std::istringstream in(ppm);
    std::string magic;
    int maxValue = 0;
    Screenshot shot;
    in >> magic >> shot.width >> shot.height >> maxValue;
    in.get();
    if (magic != "P6" || maxValue != 255 || shot.width <= 0 || shot.height <= 0)
        return {};
    const size_t offset = size_t(in.tellg());
    if (ppm.size() < offset + size_t(shot.width) * size_t(shot.height) * 3)
        return {};
    shot.bgra.resize(size_t(shot.width) * size_t(shot.height) * 4);
    for (size_t i = 0, n = size_t(shot.width) * size_t(shot.height); i < n; ++i) {
        shot.bgra[i * 4 + 0] = uint8_t(ppm[offset + i * 3 + 2]);
        shot.bgra[i * 4 + 1] = uint8_t(ppm[offset + i * 3 + 1]);
        shot.bgra[i * 4 + 2] = uint8_t(ppm[offset + i * 3 + 0]);
        shot.bgra[i * 4 + 3] = 255;
    }
    return shot;
}

class WaylandDesktopTest : public WaylandDesktopFixture {
protected:
    WaylandDesktop::Options desktopOptions() const override {
        WaylandDesktop::Options options;
        options.width = 1280;
        options.height = 720;
        options.pulse = false;
        return options;
    }
};

TEST_F(WaylandDesktopTest, theCounterClientFillsTheOutputAndAdvances) {
    auto client = desktop().startCounterClient(20);
    const Screenshot first = screenshot(desktop());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Screenshot second = screenshot(desktop());
    ASSERT_EQ(first.width, 1280);
    ASSERT_EQ(first.height, 720);
    const int before = frameCounterAt(first.view());
    const int after = frameCounterAt(second.view());
    ASSERT_GE(before, 0);
    EXPECT_GE(after, before + 3) << "20 changes a second, 300 ms apart";
    // The background tells where a pixel is: the middle of cells, well away from the band.
    for (auto [x, y] : {std::pair{16, 16}, {1000, 80}, {640, 400}, {1270, 500}})
        EXPECT_EQ(first.rgbAt(x, y), counterBackgroundAt(x, y)) << x << "," << y;
}

TEST(WaylandDesktop, desktopsSideBySideHaveTheirOwnFoldersAndXwaylandWhenAsked) {
    WaylandDesktop::Options options;
    options.width = 640;
    options.height = 480;
    options.pulse = false;
    WaylandDesktop plain(options);
    options.xwayland = true;
    WaylandDesktop withX(options);
    EXPECT_NE(plain.waylandDisplay(), withX.waylandDisplay());
    EXPECT_NE(plain.busAddress(), withX.busAddress());
    EXPECT_TRUE(plain.xwaylandDisplay().empty());
    ASSERT_FALSE(withX.xwaylandDisplay().empty());
    // Its clients find Xwayland through DISPLAY, as in a desktop session.
    ChildProcess probe({"xdpyinfo"}, false, withX.clientEnvironment());
    ASSERT_TRUE(probe.wait(10));
    EXPECT_EQ(probe.exitStatus(), 0);
}

} // namespace
} // namespace spulwerk::test
