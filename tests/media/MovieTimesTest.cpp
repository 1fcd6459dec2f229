// Presentation times through the movie writer and back: every video frame at exactly its given
// time minus the session start, and AAC sound in step with it, for plain and fragmented movies,
// .mov and .mp4, tracks that start after the session and a writer that was killed.
#include "TestMovies.h"
#include "base/TestFolder.h"
#include "media/AudioReader.h"
#include "media/VideoReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <semaphore>
#include <thread>

namespace spulwerk {
namespace {

using test::TestFolder;

constexpr int fps = 60;
constexpr int rate = 48000;
constexpr int samplesPerFrame = rate / fps;
// A host-clock reading as the recorders' session start: the movie starts there.
const MediaTime sessionStart = MediaTime::fromSeconds(4711.123456);

// Clicks in the sound: 10 ms of a 1 kHz sine, every half second from 0.1 s after the track's
// start, silence in between, so that each onset's time can be found in the decoded track.
constexpr double clickEvery = 0.5;
constexpr double firstClick = 0.1;
constexpr int clickSamples = rate / 100;

float clickSample(int64_t sampleInTrack) {
    int64_t since = sampleInTrack - static_cast<int64_t>(firstClick * rate);
    if (since < 0)
        return 0;
    int64_t within = since % static_cast<int64_t>(clickEvery * rate);
    if (within >= clickSamples)
        return 0;
    return static_cast<float>(0.8 * std::sin(2 * M_PI * 1000 * static_cast<double>(within) / rate));
}

struct TimesCase {
    const char* name;
    FileType fileType;
    bool fragmented;
    double videoStart;               // after the session start, seconds (a multiple of 1/fps)
    std::vector<double> audioStarts; // one AAC track each, after the session start
    int frames = 4 * fps;
};

void PrintTo(const TimesCase& c, std::ostream* out) {
    *out << c.name;
}

// Feeds video and sound in time order from one thread, as the capture queues would deliver
// them, waiting while an input is busy. Returns false when the writer refused a sample.
bool feed(MovieWriter& writer, MovieWriterInput* video, const std::vector<MovieWriterInput*>& audio,
          const TimesCase& c, int stopAfterFrames = -1) {
    auto waitReady = [&](MovieWriterInput* in) {
        while (!in->isReadyForMoreMediaData()) {
            if (writer.status() == WriterStatus::failed)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    };
    const int64_t videoStartFrame = std::llround(c.videoStart * fps);
    const int64_t totalSteps = videoStartFrame + c.frames;
    std::vector<int64_t> written(audio.size(), 0);
    std::vector<float> chunk(2 * samplesPerFrame);
    BgraImage image(320, 180);
    for (int64_t step = 0; step < totalSteps; ++step) {
        if (stopAfterFrames >= 0 && step - videoStartFrame >= stopAfterFrames)
            return true;
        const double now = static_cast<double>(step) / fps;
        if (step >= videoStartFrame) {
            int n = static_cast<int>(step - videoStartFrame);
            test::paintFrame(image, n);
            if (!waitReady(video) ||
                !video->appendPixels(image.view(), sessionStart + MediaTime{step * 1500, 90000}))
                return false;
        }
        for (size_t i = 0; i < audio.size(); ++i) {
            auto startSample = static_cast<int64_t>(std::llround(c.audioStarts[i] * rate));
            if (now + 1.0 / fps <= c.audioStarts[i])
                continue;
            for (int s = 0; s < samplesPerFrame; ++s) {
                float v = clickSample(written[i] + s);
                chunk[2 * static_cast<size_t>(s)] = v;
                chunk[2 * static_cast<size_t>(s) + 1] = v;
            }
            MediaTime at = sessionStart + MediaTime{startSample + written[i], rate};
            if (!waitReady(audio[i]) || !audio[i]->appendPcm(chunk.data(), samplesPerFrame, at))
                return false;
            written[i] += samplesPerFrame;
        }
    }
    return true;
}

struct OpenedWriter {
    std::unique_ptr<MovieWriter> writer;
    MovieWriterInput* video = nullptr;
    std::vector<MovieWriterInput*> audio;
};

OpenedWriter openWriter(const std::filesystem::path& path, const TimesCase& c) {
    OpenedWriter opened;
    WriterOptions options;
    if (c.fragmented)
        options.movieFragmentInterval = 2.0;
    auto created = MovieWriter::create(path, c.fileType, options);
    if (!created)
        return opened;
    VideoSettings video;
    video.width = 320;
    video.height = 180;
    video.averageBitRate = 6'000'000;
    video.maxKeyFrameInterval = 2 * fps;
    video.expectedFrameRate = fps;
    video.preset = "ultrafast";
    video.zeroLatency = true;
    video.h264HighProfile = false;
    auto videoInput = created.value()->addVideoInput(video, DataTiming::realTime);
    if (!videoInput)
        return opened;
    for (size_t i = 0; i < c.audioStarts.size(); ++i) {
        // The recorders' two tracks: stereo system sound and a mono microphone.
        AudioSettings settings;
        settings.channels = i == 0 ? 2 : 1;
        settings.bitRate = i == 0 ? 192000 : 128000;
        auto input = created.value()->addAudioInput(settings, PcmFormat{}, DataTiming::realTime);
        if (!input)
            return opened;
        opened.audio.push_back(input.value());
    }
    if (!created.value()->startWriting())
        return opened;
    created.value()->startSession(sessionStart);
    opened.video = videoInput.value();
    opened.writer = std::move(created).value();
    return opened;
}

// Every decoded frame at exactly its given time and showing its own picture.
void expectExactVideo(const std::filesystem::path& path, const TimesCase& c, int atLeast) {
    auto reader = VideoReader::open(path);
    ASSERT_TRUE(reader) << reader.error().message;
    const int64_t startFrame = std::llround(c.videoStart * fps);
    int n = 0;
    while (auto frame = reader.value()->copyNextFrame()) {
        EXPECT_EQ(frame->time, (MediaTime{(startFrame + n) * 1500, 90000}))
            << "frame " << n << " at " << frame->time.seconds() << " s";
        EXPECT_EQ(test::frameFromMarker(*frame->image, c.frames), n) << "frame " << n;
        ++n;
    }
    EXPECT_EQ(reader.value()->status(), ReaderStatus::completed);
    EXPECT_GE(n, atLeast);
    EXPECT_LE(n, c.frames);
}

// Each click's onset in the decoded track lies where it was given, within 2 ms: far below the
// 1024 samples (21 ms) that an unskipped or doubly skipped encoder delay would move it.
void expectClicksInStep(const std::filesystem::path& path, int streamIndex, double trackStart,
                        double movieSeconds, int atLeast) {
    auto reader = AudioPcmReader::open(path, streamIndex);
    ASSERT_TRUE(reader) << reader.error().message;
    std::vector<float> pcm(2 * static_cast<size_t>((movieSeconds + 1) * rate));
    int got = reader.value()->read(pcm.data(), static_cast<int>(pcm.size() / 2));
    ASSERT_GT(got, 0);
    // The reader starts at the track's first sample; where that lies in the movie:
    double first = reader.value()->positionSeconds() - static_cast<double>(got) / rate;
    int found = 0;
    int quiet = 0;
    for (int i = 0; i < got; ++i) {
        if (std::fabs(pcm[2 * static_cast<size_t>(i)]) < 0.05f) {
            ++quiet;
            continue;
        }
        if (quiet >= rate / 10) {
            double onset = first + static_cast<double>(i) / rate;
            double expected = trackStart + firstClick + clickEvery * found;
            EXPECT_NEAR(onset, expected, 0.002) << "click " << found;
            ++found;
        }
        quiet = 0;
    }
    EXPECT_GE(found, atLeast) << "stream " << streamIndex;
}

class MediaTimes : public ::testing::TestWithParam<TimesCase> {};

TEST_P(MediaTimes, videoFramesExactAndSoundInStep) {
    const TimesCase& c = GetParam();
    TestFolder folder;
    auto path = folder.path() / (c.fileType == FileType::quickTime ? "source.mov" : "source.mp4");
    OpenedWriter opened = openWriter(path, c);
    ASSERT_TRUE(opened.writer);
    ASSERT_TRUE(feed(*opened.writer, opened.video, opened.audio, c))
        << (opened.writer->error() ? opened.writer->error()->message : "");
    std::binary_semaphore done(0);
    opened.writer->finishWriting([&] { done.release(); });
    done.acquire();
    ASSERT_EQ(opened.writer->status(), WriterStatus::completed)
        << (opened.writer->error() ? opened.writer->error()->message : "");

    expectExactVideo(path, c, c.frames);
    const double seconds = c.videoStart + static_cast<double>(c.frames) / fps;
    for (size_t i = 0; i < c.audioStarts.size(); ++i) {
        int clicks = static_cast<int>((seconds - c.audioStarts[i] - firstClick) / clickEvery);
        expectClicksInStep(path, static_cast<int>(i) + 1, c.audioStarts[i], seconds, clicks);
    }
}

const TimesCase timesCases[] = {
    {"movPlainVideoOnly", FileType::quickTime, false, 0, {}},
    {"movFragmentedVideoOnly", FileType::quickTime, true, 0, {}},
    {"movPlainTwoAac", FileType::quickTime, false, 0, {0, 0}},
    {"movFragmentedTwoAac", FileType::quickTime, true, 0, {0, 0}},
    {"mp4PlainTwoAac", FileType::mpeg4, false, 0, {0, 0}},
    {"mp4FragmentedTwoAac", FileType::mpeg4, true, 0, {0, 0}},
    // Sound that starts a little after the picture (within the encoder delay and beyond it),
    // and a microphone that only starts in the second fragment.
    {"movFragmentedLateSound", FileType::quickTime, true, 0, {0.005, 0.3}},
    {"movFragmentedMicrophoneAfterFirstFragment", FileType::quickTime, true, 0, {0, 2.5}},
    // Sound opened the session; the first picture frame follows.
    {"movFragmentedSoundBeforePicture", FileType::quickTime, true, 7.0 / fps, {0, 0}},
    {"movPlainSoundBeforePicture", FileType::quickTime, false, 7.0 / fps, {0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Movies, MediaTimes, ::testing::ValuesIn(timesCases),
                         [](const ::testing::TestParamInfo<TimesCase>& p) {
                             return std::string(p.param.name);
                         });

// The recorder's movie when the recorder was killed: fragmented, two AAC tracks, no index at
// the end. Every complete fragment plays with the same exact times.
TEST(MediaTimesKilled, fragmentsOfAKilledWriterKeepExactTimes) {
    TestFolder folder;
    auto path = folder.path() / "source.mov";
    const TimesCase c{"killed", FileType::quickTime, true, 0, {0, 0}, 6 * fps};
    ASSERT_NO_FATAL_FAILURE(test::writeThenGetKilled([&] {
        OpenedWriter opened = openWriter(path, c);
        if (!opened.writer)
            return 2;
        // Five seconds, given faster than the encoders take them.
        if (!feed(*opened.writer, opened.video, opened.audio, c, 5 * fps))
            return 3;
        return 0;
    }));

    // The movie on disk lags what was given by less than one fragment interval.
    expectExactVideo(path, c, 3 * fps);
    for (int stream : {1, 2})
        expectClicksInStep(path, stream, 0, 5, 7);
}

} // namespace
} // namespace spulwerk
