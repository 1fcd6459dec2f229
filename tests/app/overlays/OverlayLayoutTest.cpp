// The overlays' frames and places, and the countdown's clock, without a window.
#include "app/overlays/OverlayLayout.h"
#include "app/overlays/CountdownTicker.h"
#include "app/overlays/RoundPicture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace spulwerk {
namespace {

TEST(OverlayLayoutTest, RecordingPanelFramesWithAndWithoutWebcam) {
    auto plain = OverlayLayout::RecordingPanel::forWebcam(false);
    EXPECT_EQ(plain.size, QSize(190, 44));
    EXPECT_TRUE(plain.webcam.isNull());
    EXPECT_EQ(plain.symbol, QRect(12, 12, 20, 20));
    EXPECT_EQ(plain.time, QRect(36, 12, 60, 20));
    EXPECT_EQ(plain.stopButton, QRect(106, 8, 72, 28));

    auto webcam = OverlayLayout::RecordingPanel::forWebcam(true);
    EXPECT_EQ(webcam.size, QSize(254, 60));
    EXPECT_EQ(webcam.webcam, QRect(12, 8, 44, 44));
    EXPECT_EQ(webcam.symbol, QRect(66, 20, 20, 20));
    EXPECT_EQ(webcam.time, QRect(90, 20, 60, 20));
    EXPECT_EQ(webcam.stopButton, QRect(170, 16, 72, 28));
}

TEST(OverlayLayoutTest, PanelsSit24PointsInsideTheAvailableArea) {
    // A screen right of the primary one, with a 30-point panel at its top.
    const QRect available(1512, 30, 1920, 1050);
    EXPECT_EQ(OverlayLayout::ArmPanel::position(available), QPoint(1512 + 960 - 215, 1000));
    EXPECT_EQ(OverlayLayout::RecordingPanel::forWebcam(false).position(available),
              QPoint(1512 + 1920 - 190 - 24, 1080 - 24 - 44));
    EXPECT_EQ(OverlayLayout::RecordingPanel::forWebcam(true).position(available),
              QPoint(1512 + 1920 - 254 - 24, 1080 - 24 - 60));
    EXPECT_EQ(OverlayLayout::Countdown::position(available), QPoint(1512 + 850, 30 + 415));
}

TEST(OverlayLayoutTest, AspectFillTakesTheMiddleOfTheLongerSide) {
    EXPECT_EQ(aspectFillSource({640, 480}, {44, 44}), QRectF(80, 0, 480, 480));
    EXPECT_EQ(aspectFillSource({480, 640}, {44, 44}), QRectF(0, 80, 480, 480));
    EXPECT_EQ(aspectFillSource({0, 0}, {44, 44}), QRectF());
}

class CountdownTickerTest : public ::testing::Test {
protected:
    int argc = 1;
    char name[16] = "test";
    char* argv[1] = {name};
    QCoreApplication app{argc, argv};
};

TEST_F(CountdownTickerTest, CountsDownThroughEveryNumberAndFinishesOnce) {
    CountdownTicker ticker(std::chrono::milliseconds(20));
    std::vector<int> shown;
    int finished = 0;
    QObject::connect(&ticker, &CountdownTicker::numberChanged, [&](int n) { shown.push_back(n); });
    QObject::connect(&ticker, &CountdownTicker::finished, [&] {
        ++finished;
        EXPECT_FALSE(ticker.isRunning());
    });
    ticker.start(3);
    EXPECT_EQ(ticker.number(), 3);
    QElapsedTimer clock;
    clock.start();
    // Well past the three intervals, so that a timer left running would finish again.
    while (clock.elapsed() < 400)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(shown, (std::vector<int>{2, 1}));
    EXPECT_EQ(finished, 1);
}

TEST_F(CountdownTickerTest, ARestartDropsTheRunningCountdown) {
    CountdownTicker ticker(std::chrono::milliseconds(20));
    int finished = 0;
    QObject::connect(&ticker, &CountdownTicker::finished, [&] { ++finished; });
    ticker.start(3);
    ticker.start(1);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(finished, 1);
    ticker.start(3);
    ticker.cancel();
    clock.restart();
    while (clock.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(finished, 1);
}

} // namespace
} // namespace spulwerk
