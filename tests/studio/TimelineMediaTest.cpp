// The timeline's picture strip and waveforms, made in the background from real demo
// recordings (fragmented as the recorder writes them): one picture per key frame at its
// time, the sound tracks at their own levels and in the capture's order, and a maker that
// stops when its editor closes.
#include "studio/StudioTestFolder.h"

#include "base/MainThread.h"
#include "demo/DemoRecording.h"
#include "media/VideoReader.h"
#include "studio/TimelineMedia.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cmath>

namespace spulwerk::test {
namespace {

bool waitFor(const std::function<bool()>& done, int milliseconds = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(TimelineMedia, MakesAPicturePerKeyFrameAndEachSoundTrackAtItsLevel) {
    DemoOptions options = studioDemo(12);
    options.audio = true;
    StudioFixture f(options);
    int updates = 0;
    TimelineMedia media(*f.composition, mainThreadDeliver());
    media.onUpdate = [&] {
        ++updates;
    };
    ASSERT_TRUE(waitFor([&] { return media.complete(); }));
    EXPECT_GE(updates, 1);

    // Key frames every two seconds: pictures at 0, 2, ... 10 s, at the thumbnail size.
    const TimelineMedia::Strip& strip = media.strip();
    ASSERT_EQ(strip.pictures.size(), 6u);
    for (size_t i = 0; i < strip.pictures.size(); ++i) {
        EXPECT_NEAR(strip.pictures[i].time, 2.0 * static_cast<double>(i), 1e-3);
        ASSERT_TRUE(strip.pictures[i].image);
        EXPECT_EQ(strip.pictures[i].image->height(), 44);
        EXPECT_EQ(strip.pictures[i].image->width(), 78); // 320 × 180 at 44 high
    }
    EXPECT_EQ(media.pictureAt(-1), &strip.pictures[0]);
    EXPECT_EQ(media.pictureAt(3.9), &strip.pictures[1]);
    EXPECT_EQ(media.pictureAt(100), &strip.pictures[5]);

    // The picture is the frame: the demo desktop's pixels, scaled down, not a blank.
    const BgraImage& picture = *strip.pictures[3].image;
    auto frame = grabFrame(f.composition->sourceFile(), strip.pictures[3].time);
    ASSERT_TRUE(frame);
    double difference = 0;
    const BgraImage& full = *frame.value().image;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const uint8_t* p = picture.data() + y * picture.stride() + x * 4;
            const int sx = std::min(full.width() - 1, x * full.width() / picture.width());
            const int sy = std::min(full.height() - 1, y * full.height() / picture.height());
            const uint8_t* q = full.data() + sy * full.stride() + sx * 4;
            for (int c = 0; c < 3; ++c)
                difference += std::abs(int(p[c]) - int(q[c]));
        }
    }
    difference /= picture.width() * picture.height() * 3.0;
    EXPECT_LT(difference, 24);

    // System audio at -12 dB in stereo, the mono microphone at -18 dB, heard at -3 dB more
    // on each of the two channels it is played on; over the whole recording.
    for (auto [wave, level] : {std::pair{&media.systemAudio(), demoSystemAudioLevelDb},
                               std::pair{&media.microphone(), demoMicrophoneLevelDb - 3}}) {
        SCOPED_TRACE(level);
        EXPECT_TRUE(wave->present);
        EXPECT_NEAR(static_cast<double>(wave->peaks.size()), 1200, 3);
        EXPECT_NEAR(wave->peak(5, 6), std::pow(10.0, level / 20), 0.005);
        EXPECT_EQ(wave->peak(100, 101), 0);
    }
    EXPECT_GT(media.memoryBytes(), 6u * 78 * 44 * 4);
}

TEST(TimelineMediaWaveform, ThePeakOfAStretchIsItsLoudestBucketAlsoAcrossCoarseGroups) {
    // 100 buckets of 10 ms, each as loud as its number but one inside the second group of 16;
    // a group still filling at the end.
    TimelineMedia::Waveform wave;
    std::vector<float> first(40), second(60);
    for (int i = 0; i < 40; ++i)
        first[static_cast<size_t>(i)] = static_cast<float>(i);
    for (int i = 0; i < 60; ++i)
        second[static_cast<size_t>(i)] = static_cast<float>(40 + i);
    first[20] = 500;
    wave.append(first);
    wave.append(second);
    ASSERT_EQ(wave.coarse.size(), 6u);
    struct Case {
        double from, to;
        float peak;
    };
    const Case cases[] = {
        {0, 0.05, 4},  {0.03, 0.5, 500}, {0.21, 0.5, 49}, {0.1, 0.35, 500}, {0.33, 0.95, 94},
        {0.96, 2, 99}, {0.5, 0.5, 0},    {1.5, 2, 0},     {-1, 0.01, 0},    {0.005, 0.015, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wave.peak(c.from, c.to), c.peak) << c.from << " … " << c.to;
}

// The mean difference of a thumbnail from the exact frame at its time, scaled down.
double differenceFromFrame(const Thumbnail& picture, const std::filesystem::path& movie) {
    auto frame = grabFrame(movie, picture.time);
    if (!frame)
        return 1e9;
    const BgraImage& small = *picture.image;
    const BgraImage& full = *frame.value().image;
    double difference = 0;
    for (int y = 0; y < small.height(); ++y) {
        for (int x = 0; x < small.width(); ++x) {
            const uint8_t* p = small.data() + y * small.stride() + x * 4;
            const int sx = std::min(full.width() - 1, x * full.width() / small.width());
            const int sy = std::min(full.height() - 1, y * full.height() / small.height());
            const uint8_t* q = full.data() + sy * full.stride() + sx * 4;
            for (int c = 0; c < 3; ++c)
                difference += std::abs(int(p[c]) - int(q[c]));
        }
    }
    return difference / (small.width() * small.height() * 3.0);
}

TEST(TimelineMedia, AZoomedInStretchGetsExactPicturesBetweenTheKeyFrames) {
    StudioFixture f(studioDemo(12));
    TimelineMedia media(*f.composition, mainThreadDeliver());
    // Asked for while the strip is still being made, they wait for it; the older request is
    // replaced by the newer one before its turn.
    media.showDetail(0, 12, 0.1);
    media.showDetail(4, 6, 0.5);
    ASSERT_TRUE(waitFor([&] { return media.complete() && media.strip().pictures.size() >= 9; }));
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::vector<double> times;
    for (const Thumbnail& picture : media.strip().pictures)
        times.push_back(std::round(picture.time * 60));
    // Frames (at 60 per second) of the key frames 0, 2 … 10 s and of 4.5, 5.0 and 5.5 s.
    EXPECT_EQ(times, (std::vector<double>{0, 120, 240, 270, 300, 330, 360, 480, 600}));
    for (const Thumbnail& picture : media.strip().pictures)
        EXPECT_LT(differenceFromFrame(picture, f.composition->sourceFile()), 24) << picture.time;
    EXPECT_EQ(media.pictureAt(5.2)->time * 60, 300);
}

TEST(TimelineMedia, ARecordingWithoutSoundHasNoWaveformsAndAClosedEditorStopsTheMaker) {
    StudioFixture f(studioDemo(30));
    {
        TimelineMedia media(*f.composition, mainThreadDeliver());
        ASSERT_TRUE(waitFor([&] { return media.complete(); }));
        EXPECT_FALSE(media.systemAudio().present);
        EXPECT_FALSE(media.microphone().present);
        EXPECT_EQ(media.strip().pictures.size(), 15u);
    }
    int updates = 0;
    {
        TimelineMedia media(*f.composition, mainThreadDeliver());
        media.onUpdate = [&] {
            ++updates;
        };
    }
    // What the maker had sent before it stopped reaches nobody.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(updates, 0);
}

} // namespace
} // namespace spulwerk::test
