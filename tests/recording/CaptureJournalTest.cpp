// recording.journal as the recorders append it and a completion reads it back: every kind of
// line, a last line cut off by a kill, and lines that are not the journal's.
#include "recording/CaptureJournal.h"

#include <gtest/gtest.h>

namespace spulwerk {
namespace {

TEST(CaptureJournal, ReadsEveryLineUpToOneCutOffAndSkipsForeignOnes) {
    const RawPointerEvent click{2.5, {10, 20}, PointerKind::down, PointerButton::left, {}, {}};
    const RawPointerEvent scroll{2.6, {11, 21}, PointerKind::scroll, {}, 0.0, -1.0};
    const RawCursorChange change{2.7, "c0"};
    const CursorImage image{"c0", "cursors/c0.png", 32, 32, 4, 5, 1.0, true};
    const RawWindowFrame frame{2.8, {1, 2, 3, 4}};
    const std::string text =
        CaptureJournal::timeBaseLine({100.0, 100.002}) + CaptureJournal::eventLine(click) +
        "{\"event\": {\"t\": 1}}\n" +                // a key missing
        "kein JSON\n" + "{\"fremd\": {}}\n" + "\n" + // not the journal's
        CaptureJournal::cursorChangeLine(change) + CaptureJournal::cursorImageLine(image) +
        CaptureJournal::windowFrameLine(frame) + CaptureJournal::countsLine({5, 6, 7}) +
        CaptureJournal::countsLine({8, 9, 10}) + CaptureJournal::eventLine(scroll) +
        CaptureJournal::eventLine(click).substr(0, 20); // the kill came mid-line

    const CaptureJournal journal = CaptureJournal::parse(text);
    ASSERT_TRUE(journal.timeBase);
    EXPECT_EQ(*journal.timeBase, (CaptureJournal::TimeBase{100.0, 100.002}));
    EXPECT_EQ(journal.events, (std::vector<RawPointerEvent>{click, scroll}));
    EXPECT_EQ(journal.cursorChanges, std::vector<RawCursorChange>{change});
    ASSERT_EQ(journal.cursorImages.size(), 1u);
    EXPECT_EQ(journal.cursorImages.at("c0"), image);
    EXPECT_EQ(journal.windowFrames, std::vector<RawWindowFrame>{frame});
    EXPECT_EQ(journal.counts, (CaptureJournal::Counts{8, 9, 10})); // the latest counts
    EXPECT_EQ(journal.damagedLines, 3);
}

} // namespace
} // namespace spulwerk
