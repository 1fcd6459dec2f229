// "Ergebnis abspielen" over the transport, with a player whose time the test moves: where
// playing starts, the jumps over cuts and the trimmed end, timed to the kept part's end, and
// the whole recording again when the switch is off.
#include "studio/ResultPlayback.h"
#include "studio/Transport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace spulwerk::test {
namespace {

class InstantPlayer final : public TransportPlayer {
public:
    bool isPlaying() const override { return playing; }
    void play() override { playing = true; }
    void pause() override { playing = false; }
    void seek(double time, std::function<void()> done) override {
        seeks.push_back(time);
        done();
    }
    bool playing = false;
    std::vector<double> seeks;
};

struct ResultPlaybackTest : ::testing::Test {
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "studio_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }

    ResultPlaybackTest() {
        Transport::Timeline timeline;
        timeline.fps = 30;
        timeline.duration = 10;
        timeline.effectiveStart = [] {
            return 1.0;
        };
        transport = std::make_unique<Transport>(player, timeline);
        result = std::make_unique<ResultPlayback>(*transport, [this] { return kept; });
    }

    static void spin(int milliseconds) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // Trim 1 … 9, cuts 3 … 4 and 6 … 7.
    std::vector<TimeSegment> kept = {{1, 3}, {4, 6}, {7, 9}};
    InstantPlayer player;
    std::unique_ptr<Transport> transport;
    std::unique_ptr<ResultPlayback> result;
};

TEST_F(ResultPlaybackTest, OffPlaysTheWholeRecordingThroughCutsAndPastTheTrim) {
    EXPECT_FALSE(result->enabled());
    transport->moveTo(3.5);
    player.seeks.clear();
    transport->togglePlayback();
    EXPECT_TRUE(player.playing);
    transport->playerTimeAdvanced(3.6);
    transport->playerTimeAdvanced(9.5);
    spin(150);
    EXPECT_TRUE(player.seeks.empty());
    EXPECT_DOUBLE_EQ(transport->position(), 9.5);
}

TEST_F(ResultPlaybackTest, StartsInAKeptPartAndJumpsOverEveryCutToTheEndOfTheResult) {
    struct Case {
        double from, startsAt;
    };
    // In a cut: the next kept part; before the trim: its start; after the end: the beginning.
    const Case cases[] = {{3.5, 4}, {0.2, 1}, {9.5, 1}, {2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        result->setEnabled(true);
        transport->pause();
        transport->moveTo(c.from);
        transport->togglePlayback();
        EXPECT_TRUE(player.playing);
        EXPECT_DOUBLE_EQ(transport->position(), c.startsAt);
        // The seeks' completions come through the event loop.
        spin(20);
    }

    // A tick inside the cut (the observer came late) jumps at once.
    player.seeks.clear();
    transport->playerTimeAdvanced(3.02);
    EXPECT_EQ(player.seeks, std::vector<double>{4});
    spin(20);
    // Near a part's end the jump is timed to it, not left to the next tick.
    transport->playerTimeAdvanced(5.96);
    EXPECT_EQ(player.seeks.size(), 1u);
    spin(150);
    EXPECT_EQ(player.seeks, (std::vector<double>{4, 7}));
    EXPECT_TRUE(player.playing);
    // The end of the last part: stop there.
    transport->playerTimeAdvanced(8.99);
    spin(150);
    EXPECT_FALSE(player.playing);
    EXPECT_DOUBLE_EQ(transport->position(), 9);

    // A pause before the end disarms the jump.
    transport->togglePlayback();
    EXPECT_DOUBLE_EQ(transport->position(), 1);
    spin(20);
    player.seeks.clear();
    transport->playerTimeAdvanced(2.95);
    transport->togglePlayback();
    spin(150);
    EXPECT_TRUE(player.seeks.empty());
    EXPECT_FALSE(player.playing);
}

TEST_F(ResultPlaybackTest, AnEmptyResultPlaysNothing) {
    kept.clear();
    result->setEnabled(true);
    transport->moveTo(2);
    transport->togglePlayback();
    EXPECT_FALSE(player.playing);
}

} // namespace
} // namespace spulwerk::test
