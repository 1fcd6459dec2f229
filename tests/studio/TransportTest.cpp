// The transport without a window: frame-snapped steps, the time text, play and pause, and
// seeks coalesced to one in flight that end on the last requested time.
#include "studio/Transport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <deque>

namespace spulwerk::test {
namespace {

// A player whose seeks finish only when the test says so, so that "in flight" is visible.
class HeldSeeksPlayer final : public TransportPlayer {
public:
    bool isPlaying() const override { return playing; }
    void play() override { playing = true; }
    void pause() override { playing = false; }
    void seek(double time, std::function<void()> done) override {
        started.push_back(time);
        inFlight.push_back(std::move(done));
        maxInFlight = std::max(maxInFlight, inFlight.size());
    }
    void finishOldest() {
        std::function<void()> done = std::move(inFlight.front());
        inFlight.pop_front();
        done();
        QCoreApplication::processEvents();
    }

    bool playing = false;
    std::vector<double> started;
    std::deque<std::function<void()>> inFlight;
    size_t maxInFlight = 0;
};

struct TransportTest : ::testing::Test {
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "studio_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }

    Transport make(double fps = 30, double duration = 10) {
        Transport::Timeline timeline;
        timeline.fps = fps;
        timeline.duration = duration;
        timeline.effectiveStart = [this] {
            return trimStart;
        };
        timeline.cuts = [this] {
            return cuts;
        };
        return Transport(player, timeline);
    }

    HeldSeeksPlayer player;
    double trimStart = 2;
    std::vector<CutRange> cuts;
};

TEST(TransportTexts, StepsLandOnTheFrameGridWithinTheRecording) {
    struct Case {
        double from, by, fps, duration, expected;
    };
    const Case cases[] = {
        {1.0, 1.0 / 30, 30, 10, 31.0 / 30}, // one frame on
        {0.4, -1, 30, 10, 0},               // back a second near the start: 0
        {9.7, 1, 30, 9.99, 300.0 / 30},     // past the end: the end, snapped to the nearest frame
        {1.0, 1.0 / 60, 60, 10, 61.0 / 60},
        {2.508, 0, 60, 10, 150.0 / 60}, // off-grid positions are snapped
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Transport::stepTarget(c.from, c.by, c.fps, c.duration), c.expected)
            << c.from << " + " << c.by << " at " << c.fps << " fps";
}

TEST(TransportTexts, TimeTextNamesTheFrameAndWhetherItIsCut) {
    const std::vector<CutRange> cuts{{5, 6}, {1, 2}};
    struct Case {
        double t;
        const char* expected;
    };
    const Case cases[] = {
        {31.0 / 30, "1.033 s \u00b7 Bild 31 \u00b7 geschnitten"},
        {0.5, "0.500 s \u00b7 Bild 15"},
        {5.0, "5.000 s \u00b7 Bild 150 \u00b7 geschnitten"}, // a cut's start is inside it
        {6.0, "6.000 s \u00b7 Bild 180"},                    // its end is not
        {0.05, "0.050 s \u00b7 Bild 2"},                     // 1.5 frames: halves away from zero
    };
    for (const Case& c : cases)
        EXPECT_EQ(Transport::timeText(c.t, 30, cuts).toStdString(), c.expected) << c.t;
    EXPECT_EQ(Transport::timeText(31.0 / 30, 30, {}).toStdString(), "1.033 s \u00b7 Bild 31");
}

TEST_F(TransportTest, AFrameStepPausesMovesTheSliderAndSeeksThere) {
    Transport transport = make();
    transport.timeChanged(1.0);
    player.finishOldest();
    player.playing = true;
    std::vector<double> slider;
    QString text;
    std::vector<bool> playing;
    QObject::connect(&transport, &Transport::positionChanged,
                     [&](double t) { slider.push_back(t); });
    QObject::connect(&transport, &Transport::timeTextChanged, [&](const QString& s) { text = s; });
    QObject::connect(&transport, &Transport::playingChanged, [&](bool p) { playing.push_back(p); });
    transport.step(1.0 / 30);
    EXPECT_FALSE(player.playing);
    EXPECT_EQ(playing, std::vector<bool>{false});
    ASSERT_EQ(slider.size(), 1u);
    EXPECT_DOUBLE_EQ(slider[0], 31.0 / 30);
    EXPECT_EQ(text.toStdString(), "1.033 s \u00b7 Bild 31");
    EXPECT_DOUBLE_EQ(player.started.back(), 31.0 / 30);
}

TEST_F(TransportTest, RapidSliderMovesRunOneSeekAtATimeAndEndOnTheLastValue) {
    Transport transport = make();
    for (int i = 1; i <= 40; ++i)
        transport.timeChanged(i * 0.1);
    EXPECT_EQ(player.started, std::vector<double>{0.1});
    EXPECT_TRUE(transport.seekBusy());
    EXPECT_DOUBLE_EQ(*transport.pendingSeekTime(), 4.0);
    player.finishOldest(); // the in-flight seek ends: only the latest target follows
    EXPECT_EQ(player.started, (std::vector<double>{0.1, 4.0}));
    transport.timeChanged(4.5);
    transport.timeChanged(4.6);
    player.finishOldest();
    player.finishOldest();
    EXPECT_EQ(player.started, (std::vector<double>{0.1, 4.0, 4.6}));
    EXPECT_EQ(player.maxInFlight, 1u);
    EXPECT_FALSE(transport.seekBusy());
    EXPECT_FALSE(transport.pendingSeekTime());
}

TEST_F(TransportTest, PlayNearTheEndRestartsAtTheEffectiveStart) {
    Transport transport = make(30, 10);
    transport.timeChanged(9.96);
    player.finishOldest();
    transport.togglePlayback();
    EXPECT_TRUE(player.playing);
    EXPECT_DOUBLE_EQ(player.started.back(), trimStart);
    transport.togglePlayback();
    EXPECT_FALSE(player.playing);

    Transport other = make(30, 10);
    other.timeChanged(9.9); // 0.1 s before the end: plays on from there
    player.finishOldest();
    size_t seeks = player.started.size();
    other.togglePlayback();
    EXPECT_EQ(player.started.size(), seeks);
}

TEST_F(TransportTest, TheObserverMovesTheSliderOnlyWhilePlaying) {
    Transport transport = make();
    std::vector<double> slider;
    QObject::connect(&transport, &Transport::positionChanged,
                     [&](double t) { slider.push_back(t); });
    transport.playerTimeAdvanced(3);
    EXPECT_TRUE(slider.empty());
    player.playing = true;
    transport.playerTimeAdvanced(3.5);
    EXPECT_EQ(slider, std::vector<double>{3.5});
    EXPECT_DOUBLE_EQ(transport.position(), 3.5);
    transport.close();
    transport.playerTimeAdvanced(4);
    EXPECT_FALSE(player.playing);
    EXPECT_EQ(slider.size(), 1u);
}

} // namespace
} // namespace spulwerk::test
