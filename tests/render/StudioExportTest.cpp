// Studio export end to end on small demo recordings: the written movie's format, the frame
// each output slot shows (read back through the demo's frame counter), the webcam's offset,
// the audio mix levels, the output file rules, decoder restarts and the errors.
#include "render/StudioExport.h"
#include "base/TestFolder.h"
#include "demo/DemoRecording.h"
#include "demo/FrameCounterBand.h"
#include "media/AudioReader.h"
#include "media/MovieAsset.h"
#include "media/VideoReader.h"
#include "recording/PointerTrack.h"
#include "render/Composition.h"
#include "render/PreviewImage.h"
#include "support/PrivateLog.h"
#include "support/TestMovieWriter.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <semaphore>
#include <thread>

namespace spulwerk {
namespace {

constexpr int sourceWidth = 320;
constexpr int sourceHeight = 180;

DemoOptions smallDemo(double seconds) {
    DemoOptions options;
    options.seconds = seconds;
    options.width = sourceWidth;
    options.height = sourceHeight;
    options.fps = 30;
    options.encoder = VideoEncoder::libx264;
    options.audio = false;
    return options;
}

// Settings under which the whole source fills the 320 × 180 canvas unchanged, so that the
// frame counter stays readable in every output frame.
ProjectSettings plainLook() {
    ProjectSettings settings;
    settings.padding = 0;
    settings.cornerRadius = 0;
    settings.zooms = std::vector<ZoomSpec>{};
    settings.webcamEnabled = false;
    return settings;
}

struct ExportRun {
    test::TestFolder folder;
    std::filesystem::path recording;
    std::unique_ptr<Composition> composition;

    explicit ExportRun(const DemoOptions& options, const ProjectSettings& settings = plainLook(),
                       int canvasHeight = sourceHeight) {
        recording = folder.path() / "recording";
        Result<void> written = writeDemoRecording(recording, options);
        if (!written)
            throw std::runtime_error(written.error().message);
        composition = std::make_unique<Composition>(
            recording, StudioExport::canvasWidth(canvasHeight), canvasHeight);
        composition->setSettings(settings);
    }

    Result<RenderResult> run(StudioExport::Tuning tuning = {}) {
        StudioExport studio(composition->snapshot(), {}, tuning);
        return studio.renderMovieSync();
    }
};

std::vector<VideoFrame> readAllFrames(const std::filesystem::path& movie) {
    std::vector<VideoFrame> frames;
    auto reader = VideoReader::open(movie);
    EXPECT_TRUE(reader) << (reader ? "" : reader.error().message);
    if (!reader)
        return frames;
    while (auto frame = reader.value()->copyNextFrame())
        frames.push_back(std::move(*frame));
    EXPECT_EQ(reader.value()->status(), ReaderStatus::completed);
    return frames;
}

// -1 where the band is unreadable: the enlarged cursor or a click ring passes over it in a
// few frames. Callers skip those but demand that most frames can be read.
int counterOf(const VideoFrame& frame) {
    return frameCounterAt(frame.image->view(), sourceWidth, sourceHeight,
                          Rect{0, 0, static_cast<double>(frame.image->width()),
                               static_cast<double>(frame.image->height())});
}

// What the video stream says about itself, read with libavformat.
struct StreamFacts {
    int profile = 0;
    int videoDelay = -1; // frames of reordering: 0 without B-frames
    int width = 0;
    int height = 0;
    AVRational frameRate{0, 1};
    int maxKeyFrameGap = 0;
    int packets = 0;
    std::string formatName;
};

StreamFacts probe(const std::filesystem::path& movie) {
    StreamFacts facts;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, movie.c_str(), nullptr, nullptr) < 0)
        return facts;
    avformat_find_stream_info(format, nullptr);
    facts.formatName = format->iformat->name;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodecParameters* par = format->streams[index]->codecpar;
    facts.profile = par->profile;
    facts.videoDelay = par->video_delay;
    facts.width = par->width;
    facts.height = par->height;
    facts.frameRate = format->streams[index]->avg_frame_rate;
    AVPacket* packet = av_packet_alloc();
    int sinceKey = 0;
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            ++facts.packets;
            if (packet->flags & AV_PKT_FLAG_KEY)
                sinceKey = 0;
            facts.maxKeyFrameGap = std::max(facts.maxKeyFrameGap, ++sinceKey);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return facts;
}

// What a demo recording folder holds before any export: capture.json, pointer.json, cursors/
// and source.mov.
constexpr size_t recordingEntries = 4;

size_t folderEntries(const std::filesystem::path& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

std::string logText() {
    return test::logOfThisTest();
}

TEST(StudioExportSettings, EncoderValuesFollowTheCanvasAndRate) {
    const VideoSettings video = StudioExport::videoSettings(1920, 1080, 30);
    EXPECT_EQ(video.averageBitRate, 6220800);
    EXPECT_EQ(video.maxKeyFrameInterval, 60);
    EXPECT_FALSE(video.allowFrameReordering);
    EXPECT_TRUE(video.h264HighProfile);
    EXPECT_EQ(video.encoder, VideoEncoder::libx264);
    EXPECT_EQ(StudioExport::canvasWidth(1440), 2560);
    EXPECT_EQ(StudioExport::canvasWidth(1080), 1920);
    EXPECT_EQ(StudioExport::outputFile("/r", ExportFormat::mov), "/r/studio-output.mov");
    EXPECT_EQ(StudioExport::successText({"/r/studio-output.mp4", 372, 12.4, 3, {}}),
              "Fertig: 12.4 s, 3 Zooms – studio-output.mp4");
}

TEST(StudioExportSettings, VolumesFollowTheRecordedTracks) {
    ProjectSettings settings;
    settings.systemVolume = 1.5;
    settings.micVolume = 0.5;
    EXPECT_EQ(StudioExport::trackVolumes(settings, true, true), (std::vector<double>{1.5, 0.5}));
    EXPECT_EQ(StudioExport::trackVolumes(settings, false, true), (std::vector<double>{0.5}));
    EXPECT_TRUE(StudioExport::trackVolumes(settings, false, false).empty());
}

// Trim and cuts: every output slot n shows the source frame of sourceTime(n / fps), the
// stream is H.264 High without B-frames at the canvas size and a constant 30 fps.
TEST(StudioExportMovie, EveryOutputFrameShowsTheSourceFrameOfItsMappedTime) {
    ProjectSettings settings = plainLook();
    settings.trimStart = 0.5;
    settings.trimEnd = 3.7;
    settings.cuts = {{1.2, 1.7}, {2.5, 2.6}};
    ExportRun run(smallDemo(4), settings);
    Result<RenderResult> result = run.run();
    ASSERT_TRUE(result) << result.error().message;

    const double total = run.composition->outputDuration();
    EXPECT_NEAR(total, 3.2 - 0.6, 1e-9);
    const auto expected = static_cast<int64_t>(std::floor(total * 30));
    EXPECT_EQ(result.value().frames, expected);
    EXPECT_DOUBLE_EQ(result.value().seconds, static_cast<double>(expected) / 30);
    EXPECT_EQ(result.value().url, run.recording / "studio-output.mp4");

    const std::vector<VideoFrame> frames = readAllFrames(result.value().url);
    ASSERT_EQ(static_cast<int64_t>(frames.size()), expected);
    size_t readable = 0;
    for (size_t n = 0; n < frames.size(); ++n) {
        EXPECT_NEAR(frames[n].seconds(), static_cast<double>(n) / 30, 1e-6);
        const double source = run.composition->sourceTime(static_cast<double>(n) / 30);
        const int counter = counterOf(frames[n]);
        if (counter < 0)
            continue;
        ++readable;
        EXPECT_EQ(counter, static_cast<int>(std::floor(source * 30 + 1e-6)))
            << "output frame " << n << ", source time " << source;
    }
    EXPECT_GE(readable, frames.size() * 9 / 10);

    const StreamFacts facts = probe(result.value().url);
    EXPECT_EQ(facts.profile, FF_PROFILE_H264_HIGH);
    EXPECT_EQ(facts.videoDelay, 0);
    EXPECT_EQ(facts.width, 320);
    EXPECT_EQ(facts.height, 180);
    EXPECT_EQ(facts.frameRate.num, 30 * facts.frameRate.den);
    EXPECT_LE(facts.maxKeyFrameGap, 60);
    EXPECT_NE(facts.formatName.find("mp4"), std::string::npos);
    EXPECT_NE(logText().find("[Studio] fertig: " + std::to_string(expected) +
                             " Bilder, 2 Schnitte, 0 Auto-Zooms"),
              std::string::npos);
}

// A recording stores a frame only when the screen changed: a source with irregular frame
// times and idle gaps. Every output slot shows the latest source frame at or before its time.
TEST(StudioExportMovie, AVariableRateSourceWithIdleGapsHoldsEachFrameUntilTheNext) {
    ExportRun run(smallDemo(2));
    const std::vector<double> times = {0,    0.05, 0.07, 0.11, 0.52,
                                       0.55, 1.41, 1.45, 1.91, 1.97}; // idle 0.11–0.52, 0.55–1.41
    test::TestMovie movie;
    movie.video.width = sourceWidth;
    movie.video.height = sourceHeight;
    movie.video.encoder = VideoEncoder::libx264;
    movie.video.averageBitRate = 2'000'000;
    movie.frames = static_cast<int>(times.size());
    movie.frameTime = [&](int frame) {
        return MediaTime::fromSeconds(times[frame], 90000);
    };
    const FrameCounterBand band = FrameCounterBand::forPicture(sourceWidth, sourceHeight);
    movie.paint = [&](BgraImage& image, int frame) {
        for (int y = 0; y < image.height(); ++y)
            std::fill_n(image.view().pixels(y), image.width(), 0xFF6080A0u);
        band.draw(image.view(), frame);
    };
    std::filesystem::remove(run.recording / "source.mov");
    test::writeTestMovie(run.recording / "source.mov", movie);
    // Every slot's counter is read, so no cursor or click ring of the demo's pointer path may
    // cover the band.
    PointerTrack track = PointerTrack::load(run.recording);
    track.events.clear();
    track.save(run.recording);
    run.composition = std::make_unique<Composition>(
        run.recording, StudioExport::canvasWidth(sourceHeight), sourceHeight);
    run.composition->setSettings(plainLook());

    Result<RenderResult> result = run.run();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(result.value().damage.any()) << result.value().damage.text();
    const std::vector<VideoFrame> frames = readAllFrames(result.value().url);
    ASSERT_EQ(frames.size(), 60u);
    for (size_t n = 0; n < frames.size(); ++n) {
        const double t = static_cast<double>(n) / 30;
        const auto shown = std::upper_bound(times.begin(), times.end(), t) - times.begin() - 1;
        EXPECT_EQ(counterOf(frames[n]), shown) << "output frame " << n;
    }
}

TEST(StudioExportMovie, CanvasSizeIsTheCompositionsAndTheFrameIsComposed) {
    ProjectSettings settings = plainLook();
    settings.padding = 0.1;
    ExportRun run(smallDemo(1), settings, 360);
    Result<RenderResult> result = run.run();
    ASSERT_TRUE(result) << result.error().message;
    const std::vector<VideoFrame> frames = readAllFrames(result.value().url);
    ASSERT_EQ(frames.size(), 30u);
    EXPECT_EQ(frames[0].image->width(), 640);
    EXPECT_EQ(frames[0].image->height(), 360);
    // With padding the source sits inside the background: the counter is where the composer
    // put the scaled picture, and the frame corner shows the background, not the desktop.
    const double scale = (360 - 2 * 0.1 * 360) / 180.0;
    const Rect picture{(640 - 320 * scale) / 2, 36, 320 * scale, 180 * scale};
    EXPECT_EQ(frameCounterAt(frames[10].image->view(), sourceWidth, sourceHeight, picture), 10);
}

// A frame counter in the bubble is too small to read; the bubble shows by differing from the
// same export without a webcam. The kept range starts at 0.2 s and the webcam at 0.5 s, so
// the first 0.3 s of output have no webcam picture.
TEST(StudioExportMovie, WebcamAppearsAtItsOffsetAndOnlyWhenEnabled) {
    DemoOptions options = smallDemo(2);
    options.webcam = true;
    options.webcamOffset = 0.5;
    ProjectSettings settings = plainLook();
    settings.trimStart = 0.2;
    settings.webcamEnabled = true;
    settings.webcamSize = 0.5;
    ExportRun run(options, settings);
    ASSERT_TRUE(run.composition->hasWebcam());
    Result<RenderResult> withWebcam = run.run();
    ASSERT_TRUE(withWebcam) << withWebcam.error().message;
    const std::vector<VideoFrame> shown = readAllFrames(withWebcam.value().url);

    settings.webcamEnabled = false;
    run.composition->setSettings(settings);
    Result<RenderResult> without = run.run();
    ASSERT_TRUE(without) << without.error().message;
    const std::vector<VideoFrame> hidden = readAllFrames(without.value().url);
    ASSERT_EQ(shown.size(), hidden.size());

    // Mean difference inside the bubble (bottom right, 90 px wide, 5.4 px margin).
    auto bubbleDifference = [&](size_t n) {
        double sum = 0;
        int count = 0;
        for (int y = 100; y < 165; ++y)
            for (int x = 240; x < 305; ++x) {
                const uint8_t* a = shown[n].image->view().row(y) + x * 4;
                const uint8_t* b = hidden[n].image->view().row(y) + x * 4;
                for (int c = 0; c < 3; ++c)
                    sum += std::abs(a[c] - b[c]);
                ++count;
            }
        return sum / (count * 3);
    };
    for (size_t n : {0u, 4u, 8u})
        EXPECT_LT(bubbleDifference(n), 8) << "frame " << n << " shows a webcam too early";
    for (size_t n : {10u, 20u, 40u})
        EXPECT_GT(bubbleDifference(n), 20) << "frame " << n << " shows no webcam";
}

// The stored video packets of a movie, in order.
std::vector<std::string> videoPackets(const std::filesystem::path& movie) {
    std::vector<std::string> packets;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, movie.c_str(), nullptr, nullptr) < 0)
        return packets;
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index)
            packets.emplace_back(reinterpret_cast<const char*>(packet->data),
                                 static_cast<size_t>(packet->size));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}

// Frames that compose only what changed since the frame their picture holds must give the
// movie the whole frames give, byte for byte: the demo's moving desktop and pointer (moves,
// clicks with rings, shape changes), its automatic zooms and a held manual one, the webcam at
// half the rate and a mask, upscaled so that the camera's rows read screen rows twice. x264
// encodes the same pictures to the same packets, so any differing composed pixel shows.
TEST(StudioExportMovie, IncrementalFramesGiveTheMovieOfWholeFrames) {
    DemoOptions options = smallDemo(4);
    options.width = 640;
    options.height = 360;
    options.webcam = true;
    options.webcamOffset = 0.2;
    options.webcamFps = 15;
    ProjectSettings settings;
    settings.masks = {{0.55, 0.1, 0.2, 0.15}};
    settings.zooms = std::vector<ZoomSpec>{{0.4, 3.2, 2.0, {{0.4, 0.3, 0.4}}}};
    ExportRun run(options, settings, 540);

    double wholeShare = 0, incrementalShare = 0;
    StudioExport::Tuning whole;
    whole.incremental = false;
    whole.composedShare = [&](double share) {
        wholeShare = share;
    };
    Result<RenderResult> reference = run.run(whole);
    ASSERT_TRUE(reference) << reference.error().message;
    const std::vector<std::string> expected = videoPackets(reference.value().url);
    StudioExport::Tuning incremental;
    incremental.composedShare = [&](double share) {
        incrementalShare = share;
    };
    Result<RenderResult> result = run.run(incremental);
    ASSERT_TRUE(result) << result.error().message;
    const std::vector<std::string> packets = videoPackets(result.value().url);

    ASSERT_EQ(packets.size(), expected.size());
    ASSERT_EQ(packets.size(), 120u);
    for (size_t n = 0; n < packets.size(); ++n)
        ASSERT_EQ(packets[n], expected[n]) << "output frame " << n << " differs";
    // The incremental run did skip pixels, else the comparison shows nothing.
    EXPECT_EQ(wholeShare, 1.0);
    EXPECT_GT(incrementalShare, 0.0);
    EXPECT_LT(incrementalShare, 0.9);
}

// Goertzel amplitude of one frequency over a stretch of one channel.
double toneAmplitude(const std::vector<float>& stereo, int channel, double frequency) {
    const size_t frames = stereo.size() / 2;
    const double w = 2 * std::numbers::pi * frequency / 48000;
    double re = 0;
    double im = 0;
    for (size_t i = 0; i < frames; ++i) {
        re += stereo[i * 2 + channel] * std::cos(w * static_cast<double>(i));
        im += stereo[i * 2 + channel] * std::sin(w * static_cast<double>(i));
    }
    return 2 * std::hypot(re, im) / static_cast<double>(frames);
}

struct ToneLevels {
    double system[2];
    double mic[2];
};

ToneLevels toneLevels(ExportRun& run, double systemVolume, double micVolume) {
    ProjectSettings settings = run.composition->settings();
    settings.systemVolume = systemVolume;
    settings.micVolume = micVolume;
    run.composition->setSettings(settings);
    Result<RenderResult> result = run.run();
    EXPECT_TRUE(result) << result.error().message;
    auto asset = MovieAsset::open(run.recording / "studio-output.mp4");
    EXPECT_TRUE(asset);
    EXPECT_EQ(asset.value().tracks(TrackType::audio).size(), 1u);
    EXPECT_EQ(asset.value().tracks(TrackType::audio)[0].sampleRate, 48000);
    EXPECT_EQ(asset.value().tracks(TrackType::audio)[0].channels, 2);
    auto reader = AudioPcmReader::open(run.recording / "studio-output.mp4", -1, 0.3);
    std::vector<float> samples(48000 * 2);
    EXPECT_EQ(reader.value()->read(samples.data(), 48000), 48000);
    ToneLevels levels{};
    for (int channel = 0; channel < 2; ++channel) {
        levels.system[channel] = toneAmplitude(samples, channel, demoSystemAudioFrequency);
        levels.mic[channel] = toneAmplitude(samples, channel, demoMicrophoneFrequency);
    }
    return levels;
}

struct MixCase {
    const char* name;
    double systemVolume;
    double micVolume;
};

class StudioExportAudio : public testing::TestWithParam<MixCase> {};

// The mixer gets vᵢ / peak and the mix is multiplied by peak again, so each tone comes out at
// its level at volume 1 times its own volume, whichever volume is the larger.
TEST_P(StudioExportAudio, EachTrackKeepsItsLevelTimesItsVolume) {
    DemoOptions options = smallDemo(1.5);
    options.audio = true;
    ExportRun run(options);
    const ToneLevels unity = toneLevels(run, 1, 1);
    EXPECT_NEAR(unity.system[0], std::pow(10, demoSystemAudioLevelDb / 20), 0.02);
    const ToneLevels mixed = toneLevels(run, GetParam().systemVolume, GetParam().micVolume);
    // A volume beyond the editor's range plays at its bound.
    const double systemVolume = settingRanges::systemVolume.bound(GetParam().systemVolume);
    const double micVolume = settingRanges::micVolume.bound(GetParam().micVolume);
    for (int channel = 0; channel < 2; ++channel) {
        const double system = unity.system[channel] * systemVolume;
        const double mic = unity.mic[channel] * micVolume;
        EXPECT_NEAR(mixed.system[channel], system, 0.005 + system * 0.05);
        EXPECT_NEAR(mixed.mic[channel], mic, 0.005 + mic * 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, StudioExportAudio,
                         testing::Values(MixCase{"peakAboveOne", 1.5, 0.5},
                                         MixCase{"micOnlyLoud", 0, 2},
                                         MixCase{"bothQuiet", 0.5, 0.25},
                                         MixCase{"beyondTheRange", 6, -1e30}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(StudioExportFiles, FormatSwitchLeavesTheOtherFileAndReplacesItsOwn) {
    ExportRun run(smallDemo(1));
    const std::filesystem::path mp4 = run.recording / "studio-output.mp4";
    const std::filesystem::path mov = run.recording / "studio-output.mov";
    std::ofstream(mp4) << "not a movie";

    Result<RenderResult> first = run.run();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first.value().url, mp4);
    EXPECT_EQ(readAllFrames(mp4).size(), 30u);
    const auto mp4Size = std::filesystem::file_size(mp4);
    const auto mp4Time = std::filesystem::last_write_time(mp4);

    ProjectSettings settings = run.composition->settings();
    settings.exportFormat = ExportFormat::mov;
    run.composition->setSettings(settings);
    Result<RenderResult> second = run.run();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second.value().url, mov);
    EXPECT_EQ(probe(mov).formatName.find("mov"), 0u);
    EXPECT_EQ(std::filesystem::file_size(mp4), mp4Size);
    EXPECT_EQ(std::filesystem::last_write_time(mp4), mp4Time);
}

// Frames 1.0 … 1.2 s cannot be decoded; key frames every 0.5 s. Restarts skip ahead until the
// reader gets past the damage; the held frame fills the gap, and later frames are exact again.
TEST(StudioExportRestarts, CorruptStretchInTheMiddleIsSurvived) {
    DemoOptions options = smallDemo(4);
    options.keyFrameInterval = 15;
    options.corruptVideo = DemoCorruption{1.0, 1.2};
    ExportRun run(options);
    Result<RenderResult> result = run.run();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result.value().frames, 120);

    const std::vector<VideoFrame> frames = readAllFrames(result.value().url);
    ASSERT_EQ(frames.size(), 120u);
    int previous = -1;
    size_t readable = 0;
    for (size_t n = 0; n < frames.size(); ++n) {
        const int counter = counterOf(frames[n]);
        if (counter < 0)
            continue;
        ++readable;
        EXPECT_GE(counter, previous) << "frame " << n;
        if (n < 30 || n >= 60) { // before the damage, and once past the next key frames
            EXPECT_EQ(counter, static_cast<int>(n)) << "frame " << n;
        }
        EXPECT_FALSE(counter >= 30 && counter < 36) << "a damaged frame in slot " << n;
        previous = counter;
    }
    EXPECT_GE(readable, frames.size() * 9 / 10);
    // The result names the stretch that did not decode: from the first damaged frame to a
    // key frame behind the damage.
    const std::vector<SourceRange>& gap = result.value().damage.picture;
    ASSERT_EQ(gap.size(), 1u);
    EXPECT_NEAR(gap[0].start, 1.0, 0.001);
    EXPECT_GE(gap[0].end, 1.2 - 0.001);
    EXPECT_LE(gap[0].end, 2.0 + 0.001);
    const std::string log = logText();
    EXPECT_NE(log.find("[Studio] Videoleser bei 0.97 s neu gestartet (Versuch 1) - Grund: "),
              std::string::npos)
        << log;
}

// One key frame at the start: every restart seeks back to it and runs into the damage again.
TEST(StudioExportRestarts, ThirteenthFailureEndsTheExport) {
    DemoOptions options = smallDemo(10);
    options.keyFrameInterval = 300;
    options.corruptVideo = DemoCorruption{1.0, 1.5};
    ExportRun run(options);
    std::ofstream(run.recording / "studio-output.mp4") << "an earlier movie";
    Result<RenderResult> result = run.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Das Video lässt sich ab Sekunde 1 nicht mehr dekodieren.");
    const std::string log = logText();
    EXPECT_NE(log.find("(Versuch 12)"), std::string::npos);
    EXPECT_EQ(log.find("(Versuch 13)"), std::string::npos);
    // The half-written movie is gone, the earlier one untouched.
    EXPECT_EQ(test::TestFolder::read(run.recording / "studio-output.mp4"), "an earlier movie");
    EXPECT_EQ(folderEntries(run.recording), recordingEntries + 1);
}

TEST(StudioExportErrors, EverythingCutAway) {
    ProjectSettings settings = plainLook();
    settings.cuts = {{0, 5}};
    ExportRun run(smallDemo(1), settings);
    Result<RenderResult> result = run.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Es bleibt nichts übrig - alles ist weggeschnitten.");
}

// A source.mov that is missing or no movie has no video track for the user; the log says why.
TEST(StudioExportErrors, AMissingOrUnopenableSourceMovieIsNamedAsSuch) {
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "not a movie");
        ExportRun run(smallDemo(1));
        const size_t logBefore = logText().size();
        std::filesystem::remove(run.recording / "source.mov");
        if (!missing)
            std::ofstream(run.recording / "source.mov") << "no movie at all";
        Result<RenderResult> result = run.run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, missing ? "source.mov fehlt im Aufnahmeordner"
                                                  : "source.mov lässt sich nicht öffnen.");
        EXPECT_NE(logText().find("[Studio] source.mov lässt sich nicht öffnen: ", logBefore),
                  std::string::npos)
            << logText();
    }
}

// The asynchronous form: progress rises, stays below 1 until the end, then 1.0, then the
// completion, all through the given delivery function.
TEST(StudioExportAsync, ProgressThenCompletionThroughTheDeliveryFunction) {
    ExportRun run(smallDemo(2));
    std::mutex mutex;
    std::condition_variable done;
    std::vector<double> reports;
    std::optional<Result<RenderResult>> outcome;
    int deliveries = 0;
    {
        StudioExport studio(run.composition->snapshot(), Deliver([&](std::function<void()> work) {
                                {
                                    std::lock_guard lock(mutex);
                                    ++deliveries;
                                }
                                work();
                            }));
        studio.renderMovie(
            [&](double fraction) {
                std::lock_guard lock(mutex);
                reports.push_back(fraction);
            },
            [&](Result<RenderResult> result) {
                std::lock_guard lock(mutex);
                outcome = std::move(result);
                done.notify_all();
            });
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return outcome.has_value(); });
    }
    ASSERT_TRUE(*outcome) << outcome->error().message;
    EXPECT_EQ(outcome->value().frames, 60);
    ASSERT_EQ(reports.size(), 5u); // frames 15, 30, 45, 60, then the end
    EXPECT_DOUBLE_EQ(reports[0], 0.25);
    EXPECT_DOUBLE_EQ(reports[3], 0.97);
    EXPECT_DOUBLE_EQ(reports.back(), 1.0);
    EXPECT_EQ(deliveries, 6);
}

// Cancelled at frame 15: the completion says so once, the earlier movie stays byte for byte
// and no temporary file is left.
TEST(StudioExportJob, CancelKeepsTheEarlierMovieAndCompletesOnce) {
    ExportRun run(smallDemo(4));
    const std::filesystem::path mp4 = run.recording / "studio-output.mp4";
    std::ofstream(mp4) << "an earlier movie";
    std::mutex mutex;
    std::condition_variable done;
    std::vector<Result<RenderResult>> completions;
    {
        StudioExport studio(run.composition->snapshot());
        studio.renderMovie([&](double) { studio.cancel(); },
                           [&](Result<RenderResult> result) {
                               std::lock_guard lock(mutex);
                               completions.push_back(std::move(result));
                               done.notify_all();
                           });
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return !completions.empty(); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(completions.size(), 1u);
    ASSERT_FALSE(completions[0]);
    EXPECT_EQ(completions[0].error().message, "Export abgebrochen.");
    EXPECT_EQ(test::TestFolder::read(mp4), "an earlier movie");
    EXPECT_EQ(folderEntries(run.recording), recordingEntries + 1);
}

// The export runs from the snapshot taken at its start: the editor may change its settings
// and drop its composition meanwhile.
TEST(StudioExportJob, TheSnapshotOutlivesItsCompositionAndIgnoresLaterEdits) {
    ExportRun run(smallDemo(2));
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<RenderResult>> outcome;
    StudioExport studio(run.composition->snapshot());
    std::binary_semaphore firstReport{0};
    studio.renderMovie(
        [&](double fraction) {
            if (fraction < 0.3)
                firstReport.release();
        },
        [&](Result<RenderResult> result) {
            std::lock_guard lock(mutex);
            outcome = std::move(result);
            done.notify_all();
        });
    firstReport.acquire();
    ProjectSettings cutAway = plainLook();
    cutAway.cuts = {{0, 1.5}};
    run.composition->setSettings(cutAway);
    run.composition.reset();
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return outcome.has_value(); });
    ASSERT_TRUE(*outcome) << outcome->error().message;
    EXPECT_EQ(outcome->value().frames, 60);
    const std::vector<VideoFrame> frames = readAllFrames(outcome->value().url);
    ASSERT_EQ(frames.size(), 60u);
    EXPECT_EQ(counterOf(frames[45]), 45);
}

TEST(PreviewImage, ExactSourceFrameAtTheTimeAndClampedNearTheEnd) {
    ExportRun run(smallDemo(2));
    for (auto [at, frame] : std::vector<std::pair<double, int>>{{0.5, 15}, {1.234, 37}, {-3, 0}}) {
        std::optional<BgraImage> image = previewImage(*run.composition, at);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 320);
        EXPECT_EQ(frameCounterAt(image->view(), sourceWidth, sourceHeight, {0, 0, 320, 180}), frame)
            << "at " << at;
    }
    std::optional<BgraImage> late = previewImage(*run.composition, 9);
    ASSERT_TRUE(late);
    EXPECT_EQ(frameCounterAt(late->view(), sourceWidth, sourceHeight, {0, 0, 320, 180}), 58);
}

TEST(PreviewImage, WebcamOnlyWhenAskedForAndPresentAtThatTime) {
    DemoOptions options = smallDemo(2);
    options.webcam = true;
    options.webcamOffset = 0.5;
    ProjectSettings settings = plainLook();
    settings.webcamEnabled = true;
    settings.webcamSize = 0.5;
    ExportRun run(options, settings);
    auto bubbleDiff = [&](double at) {
        std::optional<BgraImage> a = previewImage(*run.composition, at, PreviewWebcam::shown);
        std::optional<BgraImage> b = previewImage(*run.composition, at, PreviewWebcam::omitted);
        EXPECT_TRUE(a && b);
        double sum = 0;
        for (int y = 100; y < 165; ++y)
            for (int x = 240; x < 305; ++x)
                for (int c = 0; c < 3; ++c)
                    sum += std::abs(a->view().row(y)[x * 4 + c] - b->view().row(y)[x * 4 + c]);
        return sum / (65 * 65 * 3);
    };
    EXPECT_LT(bubbleDiff(0.3), 1); // webcam time −0.2: no picture yet
    EXPECT_GT(bubbleDiff(1.0), 20);
}

} // namespace
} // namespace spulwerk
