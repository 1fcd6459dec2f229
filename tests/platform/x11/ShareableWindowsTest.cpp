// The source list's window rules: which windows are offered, in which order, under which label.
#include "platform/ShareableWindows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>

namespace spulwerk {
namespace {

WindowInfo window(std::string application, std::optional<std::string> title, double width,
                  double height, std::optional<uint32_t> pid = 100, int layer = 0) {
    WindowInfo info;
    info.windowID = 1;
    info.pid = pid;
    info.applicationName = std::move(application);
    info.title = std::move(title);
    info.frame = Rect{0, 0, width, height};
    info.layer = layer;
    return info;
}

struct FilterCase {
    const char* name;
    WindowInfo window;
    std::optional<uint32_t> ownPid;
    bool listed;
    friend void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }
};

class ShareableWindowFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ShareableWindowFilter, KeepsOnlyRecordableForeignWindows) {
    const FilterCase& c = GetParam();
    EXPECT_EQ(shareableWindows({c.window}, c.ownPid).size(), c.listed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ShareableWindowFilter,
    ::testing::Values(
        FilterCase{"TitledSmallButEnough", window("App", "Titel", 300, 200), 7, true},
        FilterCase{"UntitledSameSize", window("App", std::nullopt, 300, 200), 7, false},
        FilterCase{"EmptyTitleSameSize", window("App", "", 300, 200), 7, false},
        FilterCase{"UntitledLarge", window("App", std::nullopt, 500, 400), 7, true},
        FilterCase{"UntitledJustLargeEnough", window("App", std::nullopt, 400, 300), 7, true},
        FilterCase{"TooNarrow", window("App", "Titel", 199, 500), 7, false},
        FilterCase{"TooLow", window("App", "Titel", 500, 149), 7, false},
        FilterCase{"MinimumSize", window("App", "Titel", 200, 150), 7, true},
        FilterCase{"NotOrdinary", window("App", "Titel", 800, 600, 100, 1), 7, false},
        FilterCase{"OwnWindow", window("Spulwerk", "Titel", 800, 600, 7), 7, false},
        FilterCase{"NoPidWhileOursKnown", window("App", "Titel", 800, 600, std::nullopt), 7, true},
        FilterCase{"NoPidAndOursUnknown", window("App", "Titel", 800, 600, std::nullopt),
                   std::nullopt, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ShareableWindows, SortsByApplicationThenTitleIgnoringCase) {
    std::setlocale(LC_ALL, "C.UTF-8");
    std::vector<WindowInfo> windows = {
        window("zeta", "b", 800, 600),    window("Alpha", "z", 800, 600),
        window("alpha", "A", 800, 600),   window("Beta", std::nullopt, 800, 600),
        window("", "ohne App", 800, 600), window("ZETA", "a", 800, 600),
    };
    std::vector<std::string> labels;
    for (const WindowInfo& w : shareableWindows(windows, 7))
        labels.push_back(windowLabel(w));
    EXPECT_THAT(labels, ::testing::ElementsAre("? \u2013 ohne App", "alpha \u2013 A",
                                               "Alpha \u2013 z", "Beta \u2013 (ohne Titel)",
                                               "ZETA \u2013 a", "zeta \u2013 b"));
}

TEST(ShareableWindows, EqualNamesKeepTheirListOrder) {
    std::vector<WindowInfo> windows = {window("App", "Same", 800, 600),
                                       window("app", "same", 800, 600)};
    windows[0].windowID = 1;
    windows[1].windowID = 2;
    auto kept = shareableWindows(windows, 7);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].windowID, 1u);
    EXPECT_EQ(kept[1].windowID, 2u);
}

} // namespace
} // namespace spulwerk
