// The demo recording as the studio's readers see it: capture.json, the source movie's tracks,
// frame times and counters, the tones, the webcam movie and its offset, the folder rules and
// the damaged stretch.
#include "demo/DemoRecording.h"

#include "base/TestFolder.h"
#include "demo/FrameCounterBand.h"
#include "media/AudioReader.h"
#include "media/MovieAsset.h"
#include "media/VideoReader.h"
#include "recording/CaptureInfo.h"
#include "recording/PointerTrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

using namespace spulwerk;

namespace {

// The fixture's movie: small and short, so that libx265 stays quick on two cores.
DemoOptions smallOptions() {
    DemoOptions options;
    options.seconds = 2;
    options.width = 320;
    options.height = 180;
    options.webcam = true;
    return options;
}

struct Tone {
    double frequency;
    double peakDb;
};

// Frequency from the zero crossings and the peak level from the RMS of a steady stretch of
// one channel.
Tone measureTone(const std::filesystem::path& movie, int streamIndex) {
    auto reader = AudioPcmReader::open(movie, streamIndex, 0.3);
    EXPECT_TRUE(reader) << reader.error().message;
    if (!reader)
        return {};
    const int frames = AudioPcmReader::sampleRate; // one second
    std::vector<float> samples(static_cast<size_t>(frames) * 2);
    EXPECT_EQ(reader.value()->read(samples.data(), frames), frames);
    double sum = 0;
    int crossings = 0;
    for (int i = 0; i < frames; ++i) {
        const float v = samples[static_cast<size_t>(i) * 2];
        sum += static_cast<double>(v) * v;
        if (i > 0 && (samples[static_cast<size_t>(i - 1) * 2] < 0) != (v < 0))
            ++crossings;
    }
    const double rms = std::sqrt(sum / frames);
    return {crossings / 2.0, 20 * std::log10(rms * std::numbers::sqrt2)};
}

class DemoRecording : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TestFolder();
        const Result<void> written = writeDemoRecording(folder_->path() / "rec", smallOptions());
        ASSERT_TRUE(written) << written.error().message;
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::filesystem::path recording() { return folder_->path() / "rec"; }

    static test::TestFolder* folder_;
};

test::TestFolder* DemoRecording::folder_ = nullptr;

TEST_F(DemoRecording, CaptureInfoDescribesTheMovies) {
    const CaptureInfo info = CaptureInfo::load(recording());
    const PointerTrack track = PointerTrack::load(recording());
    EXPECT_EQ(info.pixelWidth, 320);
    EXPECT_EQ(info.pixelHeight, 180);
    EXPECT_EQ(info.contentWidth, 320);
    EXPECT_EQ(info.displayHeight, 180);
    EXPECT_EQ(info.pointPixelScale, 1.0);
    EXPECT_EQ(info.fps, 60);
    EXPECT_EQ(info.duration, 2.0);
    EXPECT_EQ(info.framesWritten, 120);
    EXPECT_EQ(info.pointerEvents, static_cast<int64_t>(track.events.size()));
    EXPECT_TRUE(info.systemAudio);
    EXPECT_TRUE(info.microphone);
    EXPECT_GT(info.t0HostClock, 0);
    EXPECT_GE(info.t0MediaTime, info.t0HostClock);
    EXPECT_EQ(info.sourceKind, "display");
    EXPECT_EQ(info.webcamFile, "webcam.mov");
    EXPECT_EQ(info.webcamOffset, 0.5);
    EXPECT_FALSE(info.windowTitle);
    ASSERT_EQ(info.createdAt.size(), 20u);
    EXPECT_EQ(info.createdAt[10], 'T');
    EXPECT_EQ(info.createdAt.back(), 'Z');
}

TEST_F(DemoRecording, SourceMovieHasHevcAtSixtyFramesWithTheirCounters) {
    auto asset = MovieAsset::open(recording() / "source.mov");
    ASSERT_TRUE(asset) << asset.error().message;
    const auto video = asset.value().tracks(TrackType::video);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].codecName, "hevc");
    EXPECT_EQ(video[0].width, 320);
    EXPECT_EQ(video[0].height, 180);
    EXPECT_NEAR(video[0].nominalFrameRate, 60, 1e-6);
    EXPECT_NEAR(video[0].durationSeconds, 2.0, 1e-6);

    auto reader = VideoReader::open(recording() / "source.mov");
    ASSERT_TRUE(reader) << reader.error().message;
    int n = 0;
    while (auto frame = reader.value()->copyNextFrame()) {
        EXPECT_EQ(frame->time, (MediaTime{n, 60})) << "frame " << n;
        EXPECT_EQ(frameCounterAt(frame->image->view()), n) << "frame " << n;
        ++n;
    }
    EXPECT_EQ(reader.value()->status(), ReaderStatus::completed);
    EXPECT_EQ(n, 120);
}

TEST_F(DemoRecording, AudioTracksCarryTwoDistinctTones) {
    auto asset = MovieAsset::open(recording() / "source.mov");
    ASSERT_TRUE(asset) << asset.error().message;
    const auto audio = asset.value().tracks(TrackType::audio);
    ASSERT_EQ(audio.size(), 2u);
    // System audio first (stereo), then the microphone (mono), as the recorder adds them.
    EXPECT_EQ(audio[0].channels, 2);
    EXPECT_EQ(audio[1].channels, 1);
    EXPECT_LT(audio[0].streamIndex, audio[1].streamIndex);
    const Tone system = measureTone(recording() / "source.mov", audio[0].streamIndex);
    const Tone microphone = measureTone(recording() / "source.mov", audio[1].streamIndex);
    EXPECT_NEAR(system.frequency, demoSystemAudioFrequency, 2);
    EXPECT_NEAR(system.peakDb, demoSystemAudioLevelDb, 0.5);
    EXPECT_NEAR(microphone.frequency, demoMicrophoneFrequency, 2);
    // The reader spreads a mono track over both channels at equal power, 3 dB down in each.
    EXPECT_NEAR(microphone.peakDb, demoMicrophoneLevelDb - 10 * std::log10(2.0), 0.5);
}

TEST_F(DemoRecording, WebcamMovieStartsAtItsOffset) {
    auto asset = MovieAsset::open(recording() / "webcam.mov");
    ASSERT_TRUE(asset) << asset.error().message;
    const auto video = asset.value().tracks(TrackType::video);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_TRUE(asset.value().tracks(TrackType::audio).empty());
    EXPECT_EQ(video[0].width, 320);
    EXPECT_EQ(video[0].height, 180);
    // Webcam time zero is its first frame, which lies webcamOffset into the recording, and the
    // camera stops with the screen.
    EXPECT_NEAR(video[0].durationSeconds, 2.0 - 0.5, 1e-3);
    auto reader = VideoReader::open(recording() / "webcam.mov");
    ASSERT_TRUE(reader) << reader.error().message;
    int n = 0;
    while (auto frame = reader.value()->copyNextFrame()) {
        EXPECT_EQ(frame->time, (MediaTime{n, 30})) << "frame " << n;
        EXPECT_EQ(frameCounterAt(frame->image->view()), n) << "frame " << n;
        ++n;
    }
    EXPECT_EQ(n, 45);
}

TEST(DemoRecordingFolder, RefusesAFolderThatIsNotEmptyAndLeavesItAlone) {
    test::TestFolder folder;
    std::ofstream(folder.path() / "notes.txt") << "keep me";
    const Result<void> written = writeDemoRecording(folder.path(), smallOptions());
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message.find("ist nicht leer"), std::string::npos)
        << written.error().message;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    const Result<void> onFile = writeDemoRecording(folder.path() / "notes.txt", smallOptions());
    ASSERT_FALSE(onFile);
    EXPECT_NE(onFile.error().message.find("ist kein Ordner"), std::string::npos);
}

TEST(DemoRecordingFolder, AFailedWriteLeavesNoHalfRecording) {
    test::TestFolder folder;
    DemoOptions options = smallOptions();
    // No hardware encoder here (otherwise there is nothing to provoke): the video input fails.
    options.encoder = VideoEncoder::hevcVaapi;
    const Result<void> emptied = writeDemoRecording(folder.path(), options);
    if (emptied)
        GTEST_SKIP() << "this machine has a VAAPI HEVC encoder";
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    // Folders created on the way are removed again, the parents included.
    EXPECT_FALSE(writeDemoRecording(folder.path() / "new" / "rec", options));
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(DemoRecordingOptions, RefusesWhatCannotBeWritten) {
    struct Case {
        const char* what;
        void (*change)(DemoOptions&);
    };
    const Case cases[] = {
        {"odd width",
         [](DemoOptions& o) {
             o.width = 321;
         }},
        {"too small for the band",
         [](DemoOptions& o) {
             o.height = 120;
         }},
        {"no duration",
         [](DemoOptions& o) {
             o.seconds = 0;
         }},
        {"not a number",
         [](DemoOptions& o) {
             o.seconds = std::nan("");
         }},
        {"webcam after the end",
         [](DemoOptions& o) {
             o.webcamOffset = 2;
         }},
        {"damage beyond the end",
         [](DemoOptions& o) {
             o.corruptVideo = DemoCorruption{1.5, 3};
         }},
    };
    EXPECT_FALSE(validateDemoOptions(smallOptions()));
    test::TestFolder folder;
    for (const Case& c : cases) {
        DemoOptions options = smallOptions();
        c.change(options);
        EXPECT_TRUE(validateDemoOptions(options)) << c.what;
        EXPECT_FALSE(writeDemoRecording(folder.path() / "rec", options)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "rec")) << c.what;
    }
}

TEST(DemoRecordingDamage, DecodingFailsInTheDamagedStretchAndRestartsBehindIt) {
    test::TestFolder folder;
    DemoOptions options = smallOptions();
    options.seconds = 3;
    options.webcam = false;
    options.audio = false;
    options.keyFrameInterval = 30; // key frames every 0.5 s
    options.corruptVideo = DemoCorruption{1.0, 1.2};
    const Result<void> written = writeDemoRecording(folder.path() / "rec", options);
    ASSERT_TRUE(written) << written.error().message;
    const std::filesystem::path movie = folder.path() / "rec" / "source.mov";

    auto reader = VideoReader::open(movie);
    ASSERT_TRUE(reader) << reader.error().message;
    int n = 0;
    while (auto frame = reader.value()->copyNextFrame()) {
        EXPECT_LT(frame->seconds(), 1.0);
        EXPECT_EQ(frameCounterAt(frame->image->view()), n);
        ++n;
    }
    EXPECT_EQ(reader.value()->status(), ReaderStatus::failed);
    EXPECT_GT(n, 30);

    // The next key frame behind the stretch (1.5 s) decodes again, to the end.
    VideoReader::Options from;
    from.startSeconds = 1.5;
    auto restarted = VideoReader::open(movie, -1, from);
    ASSERT_TRUE(restarted) << restarted.error().message;
    int m = 90;
    while (auto frame = restarted.value()->copyNextFrame())
        EXPECT_EQ(frameCounterAt(frame->image->view()), m++);
    EXPECT_EQ(restarted.value()->status(), ReaderStatus::completed);
    EXPECT_EQ(m, 180);

    EXPECT_EQ(corruptVideoFrames(movie, 2.0, 2.1).value(), 6);
    EXPECT_FALSE(corruptVideoFrames(movie, 5, 6));
    EXPECT_FALSE(corruptVideoFrames(folder.path() / "missing.mov", 0, 1));
}

// Fragments with AAC tracks once shifted every frame after the first by the AAC priming.
TEST(DemoRecordingFragments, FragmentedSourceKeepsExactFrameTimes) {
    test::TestFolder folder;
    DemoOptions options = smallOptions();
    options.webcam = false;
    options.fragmented = true;
    options.encoder = VideoEncoder::libx264;
    ASSERT_TRUE(writeDemoRecording(folder.path() / "rec", options));
    auto reader = VideoReader::open(folder.path() / "rec" / "source.mov");
    ASSERT_TRUE(reader);
    int n = 0;
    for (; auto frame = reader.value()->copyNextFrame(); ++n)
        EXPECT_EQ(frame->time, (MediaTime{n, 60})) << "frame " << n;
    EXPECT_EQ(n, 120);
}

} // namespace
