// spulwerk-cli record on a headless Wayland desktop: through the system's dialog, a dialog the
// user closes, a window type the desktop does not offer, and the X11 capture refused under
// Xwayland instead of a black movie.
#include "support/CliRun.h"
#include "support/WaylandDesktopFixture.h"

#include "base/TestFolder.h"
#include "demo/FrameCounterBand.h"
#include "media/MovieAsset.h"
#include "media/VideoReader.h"
#include "recording/CaptureInfo.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <set>

namespace spulwerk::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class WaylandRecordCli : public WaylandDesktopFixture {
protected:
    WaylandDesktop::Options desktopOptions() const override {
        WaylandDesktop::Options options;
        options.width = 640;
        options.height = 480;
        return options;
    }
    // System audio comes through pipewire-pulse, as on a PipeWire desktop.
    std::string record(const std::string& source, const std::filesystem::path& folder) {
        return "record " + source + " --seconds 2 --no-microphone --folder " + quoted(folder);
    }
    TestFolder scratch;
};

uint32_t rgbAt(BgraConstView view, int x, int y) {
    return view.pixels(y)[x] & 0xffffffu;
}

bool near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 12)
            return false;
    return true;
}

TEST_F(WaylandRecordCli, TheChosenScreenIsRecordedFrameByFrameWithTheDesktopsCursor) {
    auto client = desktop().startCounterClient(20);
    desktop().chooseOutput("HEADLESS-1");
    const auto folder = scratch.path() / "take";
    CliRun run = runCli(record("--display 1", folder), 90);
    ASSERT_EQ(run.status, 0) << run.err << run.log;
    EXPECT_THAT(run.out, HasSubstr("Fertig"));

    const CaptureInfo info = CaptureInfo::load(folder);
    EXPECT_EQ(info.pixelWidth, 640);
    EXPECT_EQ(info.pixelHeight, 480);
    EXPECT_EQ(info.cursorMode, "embedded"); // portal-wlr draws it into the picture
    EXPECT_TRUE(info.systemAudio);
    Result<MovieAsset> movie = MovieAsset::open(folder / "source.mov");
    ASSERT_TRUE(movie) << movie.error().message;
    EXPECT_EQ(movie.value().tracks(TrackType::audio).size(), 1u);
    EXPECT_GT(info.framesSkippedIdle, 0); // the screen changes 20 times a second, not 60

    auto reader = VideoReader::open(folder / "source.mov");
    ASSERT_TRUE(reader) << reader.error().message;
    std::vector<int> counters;
    while (auto frame = reader.value()->copyNextFrame())
        counters.push_back(frameCounterAt(frame->image->view()));
    ASSERT_GE(counters.size(), 20u);
    // The desktop may send a picture again (its own repaint), never an older one.
    int unreadable = 0;
    int previous = -1;
    std::set<int> seen;
    std::string sequence;
    for (int counter : counters)
        sequence += std::to_string(counter) + " ";
    for (int counter : counters) {
        if (counter < 0) {
            ++unreadable;
            continue;
        }
        EXPECT_GE(counter, previous) << "a picture out of order: " << sequence;
        previous = counter;
        seen.insert(counter);
    }
    EXPECT_LE(unreadable, 1) << sequence;
    // About two seconds at 20 changes a second: the counter advanced through most of them,
    // without leaving any out.
    EXPECT_GE(seen.size(), 30u) << sequence;
    EXPECT_EQ(int(seen.size()), *seen.rbegin() - *seen.begin() + 1) << sequence;
}

TEST_F(WaylandRecordCli, ARegionIsCutFromTheChosenScreen) {
    auto client = desktop().startCounterClient(20);
    desktop().chooseOutput("HEADLESS-1");
    const auto folder = scratch.path() / "take";
    CliRun run = runCli(record("--region 1:96,64,320,240", folder), 90);
    ASSERT_EQ(run.status, 0) << run.err << run.log;
    const CaptureInfo info = CaptureInfo::load(folder);
    EXPECT_EQ(info.sourceKind, "region");
    auto reader = VideoReader::open(folder / "source.mov");
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_EQ(reader.value()->width(), 320);
    EXPECT_EQ(reader.value()->height(), 240);
    auto frame = reader.value()->copyNextFrame();
    ASSERT_TRUE(frame);
    const BgraConstView view = frame->image->view();
    // The background tells where each pixel came from: the region's corner is (96, 64).
    EXPECT_TRUE(near(rgbAt(view, 8, 8), counterBackgroundAt(96 + 8, 64 + 8)));
    EXPECT_TRUE(near(rgbAt(view, 300, 8), counterBackgroundAt(96 + 300, 64 + 8)));

    CliRun outside = runCli(record("--region 1:400,300,320,240", scratch.path() / "b"), 90);
    EXPECT_EQ(outside.status, 1);
    EXPECT_THAT(outside.err, HasSubstr("nicht ganz auf dem gewählten Bildschirm"));
}

TEST_F(WaylandRecordCli, AClosedDialogEndsWithoutAFolder) {
    desktop().cancelChooser();
    const auto folder = scratch.path() / "take";
    CliRun run = runCli(record("--display 1", folder), 60);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Auswahl im Dialog des Systems abgebrochen."));
    EXPECT_THAT(run.out, Not(HasSubstr("Fertig")));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(WaylandRecordCli, AWindowIsRefusedWhereTheDesktopOffersOnlyScreens) {
    const auto folder = scratch.path() / "take";
    CliRun run = runCli(record("--window 1", folder), 60);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("keine Fensteraufnahme"));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

class XwaylandRecordCli : public WaylandRecordCli {
protected:
    WaylandDesktop::Options desktopOptions() const override {
        WaylandDesktop::Options options;
        options.xwayland = true;
        return options;
    }
};

TEST_F(XwaylandRecordCli, TheX11CaptureOfADisplayIsRefusedUnderXwayland) {
    ASSERT_FALSE(desktop().xwaylandDisplay().empty());
    const auto folder = scratch.path() / "take";
    CliRun run = runCli(record("--display 1", folder), 60,
                        "SPULWERK_CAPTURE=x11 DISPLAY=" + desktop().xwaylandDisplay());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Xwayland"));
    EXPECT_THAT(run.err, HasSubstr("SPULWERK_CAPTURE=x11"));
    EXPECT_THAT(run.out, Not(HasSubstr("Fertig")));
    EXPECT_FALSE(std::filesystem::exists(folder / "source.mov"));
}

} // namespace
} // namespace spulwerk::test
