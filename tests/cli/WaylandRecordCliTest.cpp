// spulwerk-cli record on a headless Wayland desktop: through the system's dialog, a dialog the
// user closes, a window type the desktop does not offer, and the X11 capture refused under
// Xwayland instead of a black movie.
#include "support/CliRun.h"
#include "support/WaylandDesktopFixture.h"

#include "base/TestFolder.h"

#include <gmock/gmock.h>

#include <filesystem>

namespace spulwerk::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class WaylandRecordCli : public WaylandDesktopFixture {
protected:
    std::string record(const std::string& source, const std::filesystem::path& folder) {
        return "record " + source + " --seconds 2 --no-system-audio --no-microphone --folder " +
               quoted(folder);
    }
    TestFolder scratch;
};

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
        options.pulse = false;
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
