// Cut composition: segment arithmetic, frames on the output clock, and the export's audio mix.
#include "media/CutComposition.h"
#include "TestMovies.h"
#include "base/TestFolder.h"
#include "support/PrivateLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <semaphore>

namespace spulwerk {
namespace {

using test::MovieSpec;
using test::TestFolder;

TEST(MediaCutSegments, cutsJoinTheKeptStretchesBackToBack) {
    // A cut at 5-8 s in a 20 s recording.
    EXPECT_EQ(backToBackSegments({{0, 5}, {8, 20}}),
              (std::vector<CutSegment>{{0, 5, 0}, {8, 20, 5}}));
}

struct WebcamCase {
    const char* name;
    std::vector<SourceRange> kept;
    double camDuration;
    double offset;
    std::vector<CutSegment> expected;
};

class MediaWebcamSegments : public ::testing::TestWithParam<WebcamCase> {};

TEST_P(MediaWebcamSegments, followTheWebcamClock) {
    const auto& c = GetParam();
    auto segments = webcamSegments(c.kept, c.camDuration, c.offset);
    ASSERT_EQ(segments.size(), c.expected.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        EXPECT_NEAR(segments[i].sourceStart, c.expected[i].sourceStart, 1e-9) << i;
        EXPECT_NEAR(segments[i].sourceEnd, c.expected[i].sourceEnd, 1e-9) << i;
        EXPECT_NEAR(segments[i].outputStart, c.expected[i].outputStart, 1e-9) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaWebcamSegments,
    ::testing::Values(
        // Webcam starts 0.5 s after the screen: empty 0-0.3, then webcam 0-1.5.
        WebcamCase{"lateStart", {{0.2, 2.0}}, 10, 0.5, {{0, 1.5, 0.3}}},
        WebcamCase{"noOffset", {{0, 5}, {8, 20}}, 30, 0, {{0, 5, 0}, {8, 20, 5}}},
        // The webcam movie ends at 10 s: the second segment holds only 8-10, the rest is empty.
        WebcamCase{"endsEarly", {{0, 5}, {8, 20}}, 10, 0, {{0, 5, 0}, {8, 10, 5}}},
        // A segment entirely before the webcam's start leaves only an empty stretch.
        WebcamCase{"segmentBeforeWebcam", {{0, 1}, {3, 4}}, 10, 2, {{1, 2, 1}}}),
    [](const ::testing::TestParamInfo<WebcamCase>& p) { return p.param.name; });

TEST(MediaCutTrackTimes, mapOutputToSourceWithEmptyStretches) {
    CutTrack track{"x.mov", 0, TrackType::video, {{1.5, 2.0, 0.3}, {5.0, 6.0, 1.0}}};
    EXPECT_FALSE(track.sourceTime(0.1));
    EXPECT_DOUBLE_EQ(*track.sourceTime(0.3), 1.5);
    EXPECT_DOUBLE_EQ(*track.sourceTime(0.5), 1.7);
    EXPECT_FALSE(track.sourceTime(0.9)); // between the segments
    EXPECT_DOUBLE_EQ(*track.sourceTime(1.25), 5.25);
    EXPECT_FALSE(track.sourceTime(2.0));
}

TEST(MediaMakeCutComposition, errorsAndTracks) {
    TestFolder folder;
    EXPECT_EQ(makeCutComposition({folder.path() / "source.mov", {}, 0, {}}).error().message,
              "Es bleibt nichts übrig - alles ist weggeschnitten.");
    // A missing source says so; the library's reason is logged.
    EXPECT_EQ(makeCutComposition({folder.path() / "source.mov", {}, 0, {{0, 1}}}).error().message,
              "source.mov fehlt im Aufnahmeordner");
    EXPECT_NE(test::logOfThisTest().find("[Studio] source.mov lässt sich nicht öffnen: " +
                                         ff::errorText(AVERROR(ENOENT)) + "\n"),
              std::string::npos);
    MovieSpec spec;
    spec.frames = 30;
    spec.toneAmplitudes = {0.2f, 0.4f};
    test::writeMovie(folder.path() / "source.mov", spec);
    MovieSpec cam;
    cam.frames = 15;
    test::writeMovie(folder.path() / "webcam.mov", cam);
    auto cut = makeCutComposition(
        {folder.path() / "source.mov", folder.path() / "webcam.mov", 0.25, {{0.1, 0.9}}});
    ASSERT_TRUE(cut) << cut.error().message;
    ASSERT_EQ(cut.value().videoTracks.size(), 2u);
    EXPECT_EQ(cut.value().videoTracks[0].segments, (std::vector<CutSegment>{{0.1, 0.9, 0}}));
    // Webcam movie 0.5 s long, starting at source 0.25: empty 0-0.15, then webcam 0-0.5.
    ASSERT_EQ(cut.value().videoTracks[1].segments.size(), 1u);
    EXPECT_NEAR(cut.value().videoTracks[1].segments[0].outputStart, 0.15, 1e-9);
    EXPECT_NEAR(cut.value().videoTracks[1].segments[0].sourceEnd, 0.5, 1e-9);
    ASSERT_EQ(cut.value().audioTracks.size(), 2u);
    EXPECT_EQ(cut.value().audioTracks[1].segments, cut.value().videoTracks[0].segments);
    // Without the webcam, or with a webcam file that is no movie: no webcam track.
    EXPECT_EQ(makeCutComposition({folder.path() / "source.mov", {}, 0, {{0, 1}}})
                  .value()
                  .videoTracks.size(),
              1u);
    auto broken = folder.write("broken.mov", "garbage");
    EXPECT_EQ(makeCutComposition({folder.path() / "source.mov", broken, 0, {{0, 1}}})
                  .value()
                  .videoTracks.size(),
              1u);
    // A source with no video track.
    auto audioOnly = folder.path() / "audio.mov";
    {
        auto writer = MovieWriter::create(audioOnly, FileType::quickTime).value();
        auto in = writer->addAudioInput(AudioSettings{}, PcmFormat{}, DataTiming::realTime).value();
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(MediaTime{0, 600});
        std::vector<float> silence(2 * 4800);
        ASSERT_TRUE(in->appendPcm(silence.data(), 4800, MediaTime{0, 48000}));
        std::binary_semaphore done(0);
        writer->finishWriting([&] { done.release(); });
        done.acquire();
    }
    EXPECT_EQ(makeCutComposition({audioOnly, {}, 0, {{0, 0.1}}}).error().message,
              "In source.mov ist keine Videospur.");
}

class MediaCutReaders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TestFolder();
        MovieSpec spec;
        spec.frames = 120; // 4 s at 30 fps
        spec.keyFrameInterval = 30;
        spec.toneAmplitudes = {0.8f, 0.4f};
        test::writeMovie(folder_->path() / "source.mov", spec);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::filesystem::path movie() { return folder_->path() / "source.mov"; }
    static inline TestFolder* folder_ = nullptr;
};

TEST_F(MediaCutReaders, videoFramesCarryOutputTimes) {
    CutTrack track{movie(), 0, TrackType::video, backToBackSegments({{0.5, 1.0}, {2.0, 3.0}})};
    auto reader = CutVideoReader::open(track);
    ASSERT_TRUE(reader);
    std::vector<std::pair<double, int>> frames;
    while (auto frame = reader.value()->copyNextFrame())
        frames.emplace_back(frame->seconds(), test::frameFromMarker(*frame->image, 120));
    EXPECT_EQ(reader.value()->status(), ReaderStatus::completed);
    ASSERT_EQ(frames.size(), 45u); // 15 + 30
    EXPECT_NEAR(frames[0].first, 0, 1e-9);
    EXPECT_EQ(frames[0].second, 15);
    EXPECT_NEAR(frames[14].first, 14.0 / 30, 1e-9);
    EXPECT_EQ(frames[14].second, 29);
    EXPECT_NEAR(frames[15].first, 0.5, 1e-9);
    EXPECT_EQ(frames[15].second, 60);
    EXPECT_EQ(frames.back().second, 89);

    // Restarting in the middle, as the export does after a decoder failure.
    auto restarted = CutVideoReader::open(track, 1.0);
    ASSERT_TRUE(restarted);
    auto first = restarted.value()->copyNextFrame();
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->seconds(), 1.0, 1e-9);
    EXPECT_EQ(test::frameFromMarker(*first->image, 120), 75);
}

TEST_F(MediaCutReaders, frameStartingBeforeItsSegmentShowsFromTheSegmentStart) {
    CutTrack track{movie(), 0, TrackType::video, {{1.0 + 1.0 / 60, 1.5, 2.0}}};
    auto reader = CutVideoReader::open(track);
    ASSERT_TRUE(reader);
    auto first = reader.value()->copyNextFrame();
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->seconds(), 2.0, 1e-9);
    EXPECT_EQ(test::frameFromMarker(*first->image, 120), 30);
    auto second = reader.value()->copyNextFrame();
    ASSERT_TRUE(second);
    EXPECT_NEAR(second->seconds(), 2.0 + 1.0 / 60, 1e-6);
    EXPECT_EQ(test::frameFromMarker(*second->image, 120), 31);
}

std::vector<float> readAll(AudioMixReader& mix) {
    std::vector<float> all;
    while (auto buffer = mix.copyNextBuffer()) {
        EXPECT_EQ(buffer->time, (MediaTime{static_cast<int64_t>(all.size() / 2), 48000}));
        all.insert(all.end(), buffer->samples.begin(), buffer->samples.end());
    }
    EXPECT_EQ(mix.status(), ReaderStatus::completed);
    return all;
}

struct MixCase {
    const char* name;
    std::vector<double> volumes;
    double expectedRms; // of the mix of 0.8 and 0.4 sines in phase
    float expectedPeak;
};

class MediaAudioMix : public MediaCutReaders, public ::testing::WithParamInterface<MixCase> {};

TEST_P(MediaAudioMix, appliesVolumesAndThePeakRule) {
    auto segments = backToBackSegments({{1.0, 2.0}});
    std::vector<CutTrack> tracks{{movie(), 1, TrackType::audio, segments},
                                 {movie(), 2, TrackType::audio, segments}};
    auto mix = AudioMixReader::open(tracks, GetParam().volumes);
    ASSERT_TRUE(mix) << mix.error().message;
    auto samples = readAll(*mix.value());
    ASSERT_EQ(samples.size(), 2u * 48000);
    EXPECT_NEAR(test::rms(samples.data(), samples.size()), GetParam().expectedRms, 0.02);
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, GetParam().expectedPeak, 0.03);
    if (GetParam().expectedPeak == 1.0f) {
        EXPECT_EQ(peak, 1.0f); // clipped, never beyond
    }
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, MediaAudioMix,
    ::testing::Values(
        // 1.0·0.8 + 1.0·0.4 = 1.2 amplitude: no volume above 1, so nothing is clipped.
        MixCase{"unity", {1.0, 1.0}, 1.2 / std::sqrt(2.0), 1.2f},
        // 1.5·0.8 + 0.5·0.4 = 1.4 amplitude, clipped to 1: rms of a sine clipped at 1/1.4.
        MixCase{"boosted", {1.5, 0.5}, 0.8234, 1.0f},
        // Only the first volume given: the second track gets 1.
        MixCase{"missingVolume", {0.5}, 0.8 / std::sqrt(2.0), 0.8f}),
    [](const ::testing::TestParamInfo<MixCase>& p) { return p.param.name; });

TEST_F(MediaCutReaders, emptyStretchesOfAnAudioTrackAreSilent) {
    std::vector<CutTrack> tracks{{movie(), 1, TrackType::audio, {{0.0, 0.5, 0.5}}}};
    auto mix = AudioMixReader::open(tracks, {1.0});
    ASSERT_TRUE(mix);
    auto samples = readAll(*mix.value());
    ASSERT_EQ(samples.size(), 2u * 48000);
    EXPECT_EQ(test::rms(samples.data(), 48000), 0.0);
    EXPECT_NEAR(test::rms(samples.data() + 48000 + 4800, 48000 - 9600), 0.8 / std::sqrt(2.0), 0.03);
}

TEST(MediaPeakRule, peakIsTheLargestVolumeButAtLeastOne) {
    EXPECT_DOUBLE_EQ(AudioMixReader::peak({1.5, 0.5}), 1.5);
    EXPECT_DOUBLE_EQ(AudioMixReader::peak({0.3, 0.5}), 1.0);
    EXPECT_DOUBLE_EQ(AudioMixReader::peak({}), 1.0);
    std::vector<float> samples{0.5f, -0.9f, 1.3f};
    AudioMixReader::restorePeak(samples.data(), samples.size(), 1.0005);
    EXPECT_EQ(samples, (std::vector<float>{0.5f, -0.9f, 1.3f}));
    AudioMixReader::restorePeak(samples.data(), samples.size(), 1.5);
    EXPECT_EQ(samples, (std::vector<float>{0.75f, -1.0f, 1.0f}));
}

} // namespace
} // namespace spulwerk
