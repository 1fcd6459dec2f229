// Movie writer against real FFmpeg: what the file holds after writing, pass-through, fragments
// of an unfinished movie, real-time back-pressure and cancel.
#include "TestMovies.h"
#include "base/TestFolder.h"
#include "media/AudioReader.h"
#include "media/MovieAsset.h"
#include "media/VideoReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <semaphore>
#include <thread>

namespace spulwerk {
namespace {

using test::MovieSpec;
using test::TestFolder;

struct PacketInfo {
    int64_t pts = 0;
    int64_t dts = 0;
    bool key = false;
    int size = 0;
    std::vector<uint8_t> data;
};

std::vector<PacketInfo> readPackets(const std::filesystem::path& path, AVMediaType type) {
    AVFormatContext* raw = nullptr;
    EXPECT_EQ(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0);
    ff::InputFormat format(raw);
    avformat_find_stream_info(raw, nullptr);
    int index = av_find_best_stream(raw, type, -1, -1, nullptr, 0);
    std::vector<PacketInfo> packets;
    ff::Packet packet = ff::makePacket();
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index)
            packets.push_back({packet->pts, packet->dts, (packet->flags & AV_PKT_FLAG_KEY) != 0,
                               packet->size,
                               std::vector<uint8_t>(packet->data, packet->data + packet->size)});
        av_packet_unref(packet.get());
    }
    return packets;
}

void waitFinished(MovieWriter& writer) {
    std::binary_semaphore done(0);
    writer.finishWriting([&] { done.release(); });
    done.acquire();
}

VideoSettings videoSettings(int width, int height, int64_t averageBitRate) {
    VideoSettings video;
    video.width = width;
    video.height = height;
    video.averageBitRate = averageBitRate;
    return video;
}

// Adds a real-time video input and starts the session at `start`; null (and a failed test)
// when the writer refuses.
MovieWriterInput* startRealTimeVideo(MovieWriter& writer, const VideoSettings& video,
                                     MediaTime start = MediaTime{0, 600}) {
    auto input = writer.addVideoInput(video, DataTiming::realTime);
    if (!input) {
        ADD_FAILURE() << input.error().message;
        return nullptr;
    }
    if (!writer.startWriting()) {
        ADD_FAILURE() << writer.error()->message;
        return nullptr;
    }
    writer.startSession(start);
    return input.value();
}

// Waits until the real-time input takes a frame, then offers it.
bool appendWhenReady(MovieWriterInput& input, BgraConstView image, MediaTime time) {
    while (!input.isReadyForMoreMediaData())
        std::this_thread::yield();
    return input.appendPixels(image, time);
}

class MediaWriterRoundTrip : public ::testing::TestWithParam<FileType> {};

TEST_P(MediaWriterRoundTrip, keepsTimesProfileBitRateKeyFramesAndAudio) {
    TestFolder folder;
    MovieSpec spec;
    spec.fileType = GetParam();
    spec.frames = 90; // 3 s
    spec.bitRate = 1'500'000;
    spec.keyFrameInterval = 15;
    spec.startSeconds = 1234.56789; // a host-clock time: the movie starts at its session start
    spec.toneAmplitudes = {0.5f};
    auto path = folder.path() / (GetParam() == FileType::quickTime ? "out.mov" : "out.mp4");
    test::writeMovie(path, spec);

    auto asset = MovieAsset::open(path);
    ASSERT_TRUE(asset) << asset.error().message;
    auto video = asset.value().tracks(TrackType::video);
    auto audio = asset.value().tracks(TrackType::audio);
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(video[0].codecName, "h264");
    EXPECT_EQ(video[0].format.parameters->profile, FF_PROFILE_H264_HIGH);
    EXPECT_EQ(video[0].format.parameters->video_delay, 0); // no B-frames
    EXPECT_EQ(audio[0].codecName, "aac");
    EXPECT_NEAR(video[0].durationSeconds, 3.0, 1e-6);

    auto reader = VideoReader::open(path);
    ASSERT_TRUE(reader) << reader.error().message;
    int n = 0;
    while (auto frame = reader.value()->copyNextFrame()) {
        EXPECT_EQ(frame->time, test::frameTime(spec, n) - test::frameTime(spec, 0))
            << "frame " << n;
        EXPECT_EQ(test::frameFromMarker(*frame->image, spec.frames), n);
        ++n;
    }
    EXPECT_EQ(reader.value()->status(), ReaderStatus::completed);
    EXPECT_EQ(n, spec.frames);

    auto packets = readPackets(path, AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(packets.size(), 90u);
    int64_t bytes = 0;
    int sinceKey = 0;
    for (const auto& p : packets) {
        EXPECT_EQ(p.pts, p.dts);
        bytes += p.size;
        sinceKey = p.key ? 0 : sinceKey + 1;
        EXPECT_LT(sinceKey, spec.keyFrameInterval);
    }
    EXPECT_TRUE(packets.front().key);
    double bitRate = static_cast<double>(bytes) * 8 / 3.0;
    EXPECT_NEAR(bitRate, 1'500'000, 1'500'000 * 0.3);

    auto pcm = AudioPcmReader::open(path);
    ASSERT_TRUE(pcm) << pcm.error().message;
    std::vector<float> samples(2 * 48000 * 4);
    int got = pcm.value()->read(samples.data(), 48000 * 4);
    EXPECT_NEAR(got, 3 * 48000, 48000 / 50);
    EXPECT_NEAR(test::rms(samples.data() + 2 * 4800, 2 * 96000), 0.5 / std::sqrt(2.0), 0.03);
}

INSTANTIATE_TEST_SUITE_P(FileTypes, MediaWriterRoundTrip,
                         ::testing::Values(FileType::quickTime, FileType::mpeg4),
                         [](const ::testing::TestParamInfo<FileType>& p) {
                             return p.param == FileType::quickTime ? "mov" : "mp4";
                         });

TEST(MediaHevc, softwareHevcTrackReadsBackFrameForFrame) {
    TestFolder folder;
    auto path = folder.path() / "hevc.mov";
    auto created = MovieWriter::create(path, FileType::quickTime);
    ASSERT_TRUE(created);
    VideoSettings video = videoSettings(320, 240, 2'000'000);
    video.encoder = VideoEncoder::libx265;
    video.maxKeyFrameInterval = 10;
    video.preset = "ultrafast";
    MovieWriterInput* input = startRealTimeVideo(*created.value(), video);
    ASSERT_TRUE(input);
    BgraImage image(320, 240);
    for (int n = 0; n < 20; ++n) {
        test::paintFrame(image, n);
        ASSERT_TRUE(appendWhenReady(*input, image.view(), MediaTime{n * 20, 600}));
    }
    waitFinished(*created.value());
    ASSERT_EQ(created.value()->status(), WriterStatus::completed);
    EXPECT_EQ(MovieAsset::open(path).value().tracks(TrackType::video).at(0).codecName, "hevc");
    auto reader = VideoReader::open(path);
    ASSERT_TRUE(reader);
    int n = 0;
    while (auto frame = reader.value()->copyNextFrame()) {
        EXPECT_EQ(frame->time, (MediaTime{n * 20, 600}));
        EXPECT_EQ(test::frameFromMarker(*frame->image, 20), n);
        ++n;
    }
    EXPECT_EQ(n, 20);
}

TEST(MediaPassThrough, copiesAudioPacketsBitIdentical) {
    TestFolder folder;
    MovieSpec spec;
    spec.frames = 60;
    spec.toneAmplitudes = {0.3f, 0.6f};
    test::writeMovie(folder.path() / "source.mov", spec);

    auto created = MovieWriter::create(folder.path() / "copy.mov", FileType::quickTime);
    ASSERT_TRUE(created);
    MovieWriter& writer = *created.value();
    // The second audio track, so that the stream index is carried through and not assumed.
    auto audioTrack =
        MovieAsset::open(folder.path() / "source.mov").value().tracks(TrackType::audio).at(1);
    auto reader = AudioPacketReader::open(folder.path() / "source.mov", audioTrack.streamIndex);
    ASSERT_TRUE(reader) << reader.error().message;
    auto input = writer.addPassThroughInput(reader.value()->format(), DataTiming::pull);
    ASSERT_TRUE(input) << input.error().message;
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(MediaTime{0, 600});
    std::binary_semaphore fed(0);
    MovieWriterInput* in = input.value();
    in->requestMediaDataWhenReady("test.passthrough", [&] {
        while (in->isReadyForMoreMediaData()) {
            auto packet = reader.value()->copyNextPacket();
            if (!packet) {
                in->markAsFinished();
                fed.release();
                return;
            }
            ASSERT_TRUE(in->appendPacket(*packet));
        }
    });
    fed.acquire();
    waitFinished(writer);
    ASSERT_EQ(writer.status(), WriterStatus::completed);

    std::vector<PacketInfo> original;
    {
        AVFormatContext* raw = nullptr;
        ASSERT_EQ(
            avformat_open_input(&raw, (folder.path() / "source.mov").c_str(), nullptr, nullptr), 0);
        ff::InputFormat format(raw);
        ff::Packet packet = ff::makePacket();
        while (av_read_frame(raw, packet.get()) >= 0) {
            if (packet->stream_index == audioTrack.streamIndex)
                original.push_back(
                    {packet->pts, packet->dts, true, packet->size,
                     std::vector<uint8_t>(packet->data, packet->data + packet->size)});
            av_packet_unref(packet.get());
        }
    }
    auto copied = readPackets(folder.path() / "copy.mov", AVMEDIA_TYPE_AUDIO);
    ASSERT_EQ(copied.size(), original.size());
    ASSERT_GT(copied.size(), 50u);
    for (size_t i = 0; i < copied.size(); ++i) {
        EXPECT_EQ(copied[i].data, original[i].data) << "packet " << i;
        EXPECT_EQ(copied[i].pts, original[i].pts) << "packet " << i;
    }
}

// Pull inputs are kept within a second of each other through their readiness only. An input
// that has just started pulling counts as far behind; an append another input makes right
// then is still taken (a refusal without an error would end that input's track).
TEST(MediaPullPacing, steersReadinessButRefusesNoAppend) {
    TestFolder folder;
    auto created = MovieWriter::create(folder.path() / "paced.mov", FileType::quickTime);
    ASSERT_TRUE(created);
    MovieWriter& writer = *created.value();
    MovieWriterInput* ahead =
        writer.addAudioInput(AudioSettings{}, PcmFormat{}, DataTiming::pull).value();
    MovieWriterInput* starting =
        writer.addAudioInput(AudioSettings{}, PcmFormat{}, DataTiming::pull).value();
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(MediaTime{0, 600});
    std::atomic<bool> finishStarting{false};
    starting->requestMediaDataWhenReady("test.pacing", [&] {
        if (finishStarting)
            starting->markAsFinished();
    });

    std::vector<float> chunk(2 * 4800, 0.25f);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(ahead->appendPcm(chunk.data(), 4800, MediaTime{i * 4800, 48000}))
            << "chunk " << i;
        EXPECT_FALSE(ahead->isReadyForMoreMediaData()) << "chunk " << i;
    }
    ahead->markAsFinished();
    finishStarting = true;
    waitFinished(writer);
    ASSERT_EQ(writer.status(), WriterStatus::completed);
    auto pcm = AudioPcmReader::open(folder.path() / "paced.mov");
    ASSERT_TRUE(pcm) << pcm.error().message;
    std::vector<float> samples(2 * 48000);
    EXPECT_GE(pcm.value()->read(samples.data(), 48000), 5 * 4800 - 1024);
}

// A recorder killed mid-recording leaves a fragmented movie without its final index; every
// complete fragment must still play.
TEST(MediaFragments, killedWriterLeavesMoviePlayableUpToLastFragment) {
    TestFolder folder;
    auto path = folder.path() / "source.mov";
    ASSERT_NO_FATAL_FAILURE(test::writeThenGetKilled([&] {
        WriterOptions options;
        options.movieFragmentInterval = 0.5;
        auto created = MovieWriter::create(path, FileType::quickTime, options);
        if (!created)
            return 2;
        VideoSettings video = videoSettings(320, 240, 4'000'000);
        video.maxKeyFrameInterval = 15;
        video.expectedFrameRate = 30;
        video.preset = "ultrafast";
        video.zeroLatency = true;
        MovieWriterInput* input = startRealTimeVideo(*created.value(), video);
        if (!input)
            return 3;
        BgraImage image(320, 240);
        for (int n = 0; n < 90; ++n) {
            test::paintFrame(image, n);
            appendWhenReady(*input, image.view(), MediaTime{n * 20, 600});
        }
        // The writer dies without finishing.
        return 0;
    }));

    auto asset = MovieAsset::open(path);
    ASSERT_TRUE(asset) << asset.error().message;
    auto video = asset.value().tracks(TrackType::video);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_GE(video[0].durationSeconds, 2.0);
    auto reader = VideoReader::open(path);
    ASSERT_TRUE(reader);
    int n = 0;
    while (auto frame = reader.value()->copyNextFrame()) {
        EXPECT_EQ(frame->time, (MediaTime{n * 20, 600}));
        EXPECT_EQ(test::frameFromMarker(*frame->image, 90), n);
        ++n;
    }
    EXPECT_EQ(reader.value()->status(), ReaderStatus::completed);
    EXPECT_GE(n, 60); // all but the last, still open fragment
}

// A live recording killed early: whatever the picture does and whichever track begins late,
// what was recorded more than about a fragment before the kill is on disk, a still picture
// for as long as it stood. The frames are
// appended in real time, as a recorder does, by an encoder with frame threads, as the
// recorder's, which keeps a few pictures inside before it gives the first packet out.
struct LiveCase {
    const char* name;
    std::vector<double> frameTimes; // seconds after the start, appended at that wall time
    bool lateSound;                 // a sound track that gets no samples before the kill
    double keptUpTo;                // the frame at this time must be on disk
    double stillFor = 0;            // seconds without a new frame after the last one
    double lastsAtLeast = 0;        // seconds the picture on disk must last
};

void PrintTo(const LiveCase& c, std::ostream* out) {
    *out << c.name;
}

class MediaLiveKill : public ::testing::TestWithParam<LiveCase> {};

TEST_P(MediaLiveKill, keepsWhatCameMoreThanAFragmentBeforeTheKill) {
    const LiveCase& c = GetParam();
    TestFolder folder;
    const auto path = folder.path() / "source.mov";
    ASSERT_NO_FATAL_FAILURE(test::writeThenGetKilled([&] {
        WriterOptions options;
        options.movieFragmentInterval = 1.0;
        auto created = MovieWriter::create(path, FileType::quickTime, options);
        if (!created)
            return 2;
        MovieWriter& writer = *created.value();
        VideoSettings video = videoSettings(320, 240, 2'000'000);
        video.expectedFrameRate = 30;
        video.preset = "ultrafast";
        video.encoderThreads = 4;
        auto input = writer.addVideoInput(video, DataTiming::realTime);
        if (!input)
            return 3;
        if (c.lateSound &&
            !writer.addAudioInput(AudioSettings{}, PcmFormat{}, DataTiming::realTime))
            return 4;
        if (!writer.startWriting())
            return 5;
        writer.startSession(MediaTime{0, 600});
        const auto start = std::chrono::steady_clock::now();
        BgraImage image(320, 240);
        for (size_t n = 0; n < c.frameTimes.size(); ++n) {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(c.frameTimes[n]));
            test::paintFrame(image, static_cast<int>(n));
            appendWhenReady(*input.value(), image.view(), MediaTime::fromSeconds(c.frameTimes[n]));
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(c.stillFor));
        // Killed half a second later.
        return 0;
    }));

    auto reader = VideoReader::open(path);
    ASSERT_TRUE(reader) << reader.error().message;
    std::vector<int> shown;
    while (auto frame = reader.value()->copyNextFrame())
        shown.push_back(
            test::frameFromMarker(*frame->image, static_cast<int>(c.frameTimes.size())));
    const auto wanted = std::find(c.frameTimes.begin(), c.frameTimes.end(), c.keptUpTo);
    ASSERT_NE(wanted, c.frameTimes.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), wanted - c.frameTimes.begin()), shown.end())
        << "the frame of " << c.keptUpTo << " s is lost; " << shown.size() << " frames kept";
    if (c.lastsAtLeast > 0) {
        auto asset = MovieAsset::open(path);
        ASSERT_TRUE(asset) << asset.error().message;
        EXPECT_GE(asset.value().tracks(TrackType::video).at(0).durationSeconds, c.lastsAtLeast);
    }
    if (c.lateSound) { // the sound track is there, from the start, silent, as long as the picture
        auto asset = MovieAsset::open(path);
        ASSERT_TRUE(asset);
        ASSERT_EQ(asset.value().tracks(TrackType::audio).size(), 1u);
        EXPECT_GT(asset.value().tracks(TrackType::audio)[0].durationSeconds,
                  asset.value().tracks(TrackType::video)[0].durationSeconds - 0.4);
        auto pcm = AudioPcmReader::open(path);
        ASSERT_TRUE(pcm) << pcm.error().message;
        std::vector<float> samples(2 * 4800);
        const int64_t read = pcm.value()->read(samples.data(), 4800);
        EXPECT_GE(read, 1024);
        EXPECT_EQ(std::count(samples.begin(), samples.begin() + 2 * read, 0.0f), 2 * read);
    }
}

std::vector<double> everyFrameUntil(double seconds) {
    std::vector<double> times;
    for (int n = 0; n / 30.0 <= seconds; ++n)
        times.push_back(n / 30.0);
    return times;
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, MediaLiveKill,
    ::testing::Values(LiveCase{"ClockOncePerSecond", {0, 1, 2, 3}, false, 1},
                      // A slide: one picture, then nothing new for three seconds; the picture
                      // on disk goes on with the recording, not only its first frame.
                      LiveCase{"StillScreen", {0}, false, 0, 3.0, 1.2},
                      LiveCase{"SoundThatNeverBegins", everyFrameUntil(1.5), true, 0.5}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(MediaRealTime, busyEncoderReportsNotReadyAndRefusesInsteadOfBlocking) {
    TestFolder folder;
    auto created = MovieWriter::create(folder.path() / "rt.mov", FileType::quickTime);
    ASSERT_TRUE(created);
    MovieWriter& writer = *created.value();
    VideoSettings video = videoSettings(640, 480, 4'000'000);
    video.expectedFrameRate = 60;
    video.preset = "veryslow"; // far slower than the producer below
    auto input = writer.addVideoInput(video, DataTiming::realTime);
    ASSERT_TRUE(input);
    EXPECT_FALSE(input.value()->isReadyForMoreMediaData()); // not before the session
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(MediaTime{0, 600});
    BgraImage image(640, 480);
    // Every frame is offered, ready or not: a writer that waited for its encoder would take
    // all of them. (The encoder may become free between a "not ready" and the append, so
    // the two are counted separately.)
    int written = 0;
    int refused = 0;
    int notReady = 0;
    for (int n = 0; n < 200; ++n) {
        test::paintFrame(image, n);
        if (!input.value()->isReadyForMoreMediaData())
            ++notReady;
        if (input.value()->appendPixels(image.view(), MediaTime{n * 10, 600}))
            ++written;
        else
            ++refused;
    }
    EXPECT_GT(notReady, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(written, 0);
    input.value()->markAsFinished();
    waitFinished(writer);
    ASSERT_EQ(writer.status(), WriterStatus::completed);
    EXPECT_EQ(static_cast<int>(readPackets(folder.path() / "rt.mov", AVMEDIA_TYPE_VIDEO).size()),
              written);
}

TEST(MediaAppends, refuseFramesBeforeSessionOrNotLaterThanThePrevious) {
    TestFolder folder;
    auto created = MovieWriter::create(folder.path() / "order.mov", FileType::quickTime);
    ASSERT_TRUE(created);
    MovieWriter& writer = *created.value();
    MovieWriterInput* in =
        startRealTimeVideo(writer, videoSettings(64, 64, 200'000), MediaTime{100, 600});
    ASSERT_TRUE(in);
    BgraImage image(64, 64);
    test::paintFrame(image, 0);
    EXPECT_FALSE(appendWhenReady(*in, image.view(), MediaTime{99, 600}));
    EXPECT_TRUE(appendWhenReady(*in, image.view(), MediaTime{100, 600}));
    EXPECT_FALSE(appendWhenReady(*in, image.view(), MediaTime{100, 600}));
    EXPECT_TRUE(appendWhenReady(*in, image.view(), MediaTime{110, 600}));
    EXPECT_FALSE(appendWhenReady(*in, image.view(), MediaTime{105, 600}));
    EXPECT_FALSE(in->appendPixelBuffer(std::make_shared<BgraImage>(32, 32),
                                       MediaTime{200, 600})); // wrong size
    waitFinished(writer);
    EXPECT_EQ(writer.status(), WriterStatus::completed);
    EXPECT_EQ(readPackets(folder.path() / "order.mov", AVMEDIA_TYPE_VIDEO).size(), 2u);
}

// A picture with detail in every 2 × 2 block, so that a misplaced chroma row shows.
BgraImage noisePicture(int width, int height, uint32_t seed) {
    BgraImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            image.view().pixels(y)[x] = 0xff000000u | (seed >> 8);
        }
    return image;
}

TEST(MediaI420, bandsAndSpansConvertedApartGiveTheBytesOfOneConversion) {
    struct Case {
        int width, height;
        std::vector<int> bandStarts;   // the last band ends at the picture's last row
        std::vector<int> columnStarts; // spans of each band, the last to the last column
    };
    const Case cases[] = {{64, 48, {0}, {0}},
                          {64, 48, {0, 2, 10, 30}, {0}},
                          {64, 48, {0, 2, 10, 30}, {0, 2, 32, 62}},
                          {33, 37, {0, 4, 36}, {0}},
                          {33, 37, {0, 4, 36}, {0, 6, 32}},
                          {2, 2, {0}, {0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const BgraImage picture = noisePicture(c.width, c.height, 7);
        I420Image whole(c.width, c.height);
        convertBgraToI420(picture.view(), whole, 0, c.height);
        I420Image banded(c.width, c.height);
        for (size_t i = c.bandStarts.size(); i-- > 0;) {
            const int end = i + 1 < c.bandStarts.size() ? c.bandStarts[i + 1] : c.height;
            const int rows = end - c.bandStarts[i];
            if (c.columnStarts.size() == 1) {
                convertBgraToI420(picture.view(), banded, c.bandStarts[i], rows);
                continue;
            }
            for (size_t k = 0; k < c.columnStarts.size(); ++k) {
                const int from = c.columnStarts[k];
                const int to = k + 1 < c.columnStarts.size() ? c.columnStarts[k + 1] : c.width;
                const BgraConstView span(picture.view().row(c.bandStarts[i]) + from * 4, to - from,
                                         rows, picture.stride());
                convertBgraSpanToI420(span, banded, c.bandStarts[i], from);
            }
        }
        for (int p = 0; p < 3; ++p) {
            const int rows = p == 0 ? c.height : whole.chromaHeight();
            const int bytes = p == 0 ? c.width : whole.chromaWidth();
            for (int y = 0; y < rows; ++y)
                ASSERT_EQ(std::memcmp(whole.plane(p) + y * whole.stride(p),
                                      banded.plane(p) + y * banded.stride(p),
                                      static_cast<size_t>(bytes)),
                          0)
                    << "plane " << p << " row " << y;
        }
    }
    I420Image out(64, 48);
    const BgraImage picture = noisePicture(64, 48, 1);
    EXPECT_THROW(convertBgraToI420(picture.view(), out, 1, 2), std::invalid_argument);
    EXPECT_THROW(convertBgraToI420(picture.view(), out, 0, 3), std::invalid_argument);
    EXPECT_THROW(convertBgraToI420(picture.view(), out, 46, 4), std::invalid_argument);
    I420Image smaller(64, 46);
    EXPECT_THROW(convertBgraToI420(picture.view(), smaller, 0, 2), std::invalid_argument);
    const BgraConstView odd(picture.view().row(0) + 4, 3, 2, picture.stride());
    EXPECT_THROW(convertBgraSpanToI420(odd, out, 0, 1), std::invalid_argument);
    EXPECT_THROW(convertBgraSpanToI420(odd, out, 0, 2), std::invalid_argument);
}

// The same pictures as BGRA pool frames (converted on the writer's worker) and as I420
// pictures converted by the caller give the same stream, and the I420 pictures come back to
// their pool once encoded (a movie of more frames than the pool holds finishes).
TEST(MediaI420, callerConvertedPicturesEncodeAsTheWriterConvertedOnes) {
    TestFolder folder;
    constexpr int frames = 24;
    std::vector<BgraImage> pictures;
    for (int n = 0; n < frames; ++n)
        pictures.push_back(noisePicture(96, 64, static_cast<uint32_t>(n + 1)));
    enum class Way { bgraPoolFrame, callerConverted, appendPixels };
    auto write = [&](const std::filesystem::path& path, Way way) {
        auto created = MovieWriter::create(path, FileType::quickTime);
        EXPECT_TRUE(created);
        if (!created)
            return;
        VideoSettings video = videoSettings(96, 64, 400'000);
        video.encoderThreads = 1;
        video.queueDepth = 1;
        MovieWriterInput* input = startRealTimeVideo(*created.value(), video);
        ASSERT_TRUE(input);
        for (int n = 0; n < frames; ++n) {
            const MediaTime time{n * 20, 600};
            if (way == Way::appendPixels) {
                ASSERT_TRUE(appendWhenReady(*input, pictures[n].view(), time));
                continue;
            }
            if (way == Way::bgraPoolFrame) {
                std::shared_ptr<BgraImage> frame;
                while (!(frame = input->makePixelBuffer()) || !input->isReadyForMoreMediaData())
                    std::this_thread::yield();
                std::memcpy(frame->data(), pictures[n].data(),
                            static_cast<size_t>(frame->stride()) * 64);
                ASSERT_TRUE(input->appendPixelBuffer(std::move(frame), time));
                continue;
            }
            std::shared_ptr<I420Image> buffer;
            while (!(buffer = input->makeI420Buffer()) || !input->isReadyForMoreMediaData())
                std::this_thread::yield();
            convertBgraToI420(pictures[n].view(), *buffer, 32, 32);
            convertBgraToI420(pictures[n].view(), *buffer, 0, 32);
            ASSERT_TRUE(input->appendI420Buffer(std::move(buffer), time));
        }
        EXPECT_FALSE(input->appendI420Buffer(std::make_shared<I420Image>(48, 64),
                                             MediaTime{frames * 20, 600})); // wrong size
        waitFinished(*created.value());
        EXPECT_EQ(created.value()->status(), WriterStatus::completed);
    };
    write(folder.path() / "bgra.mov", Way::bgraPoolFrame);
    const std::vector<PacketInfo> expected =
        readPackets(folder.path() / "bgra.mov", AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(expected.size(), static_cast<size_t>(frames));
    for (Way way : {Way::callerConverted, Way::appendPixels}) {
        const auto path = folder.path() / (std::to_string(static_cast<int>(way)) + ".mov");
        write(path, way);
        const std::vector<PacketInfo> got = readPackets(path, AVMEDIA_TYPE_VIDEO);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].pts, expected[i].pts);
            EXPECT_EQ(got[i].data, expected[i].data)
                << "way " << static_cast<int>(way) << " frame " << i;
        }
    }
}

TEST(MediaCancel, removesOnlyTheMovieItCreated) {
    TestFolder folder;
    folder.write("neighbour.txt", "keep");
    auto existing = folder.write("studio-output.mov", "an earlier movie");

    // Cancelled before writing started: the file already at the path is not the writer's.
    {
        auto created = MovieWriter::create(existing, FileType::quickTime);
        ASSERT_TRUE(created);
        created.value()->cancelWriting();
        EXPECT_EQ(created.value()->status(), WriterStatus::cancelled);
    }
    EXPECT_EQ(TestFolder::read(existing), "an earlier movie");

    auto path = folder.path() / "partial.mov";
    auto created = MovieWriter::create(path, FileType::quickTime);
    ASSERT_TRUE(created);
    MovieWriterInput* input = startRealTimeVideo(*created.value(), videoSettings(64, 64, 200'000));
    ASSERT_TRUE(input);
    BgraImage image(64, 64);
    test::paintFrame(image, 1);
    EXPECT_TRUE(input->appendPixels(image.view(), MediaTime{0, 600}));
    EXPECT_TRUE(std::filesystem::exists(path));
    created.value()->cancelWriting();
    EXPECT_EQ(created.value()->status(), WriterStatus::cancelled);
    EXPECT_FALSE(input->isReadyForMoreMediaData());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(TestFolder::read(folder.path() / "neighbour.txt"), "keep");
    EXPECT_TRUE(std::filesystem::exists(existing));
}

struct BadInput {
    const char* name;
    VideoSettings settings;
};

TEST(MediaInputs, unusableSettingsFailAtAddAndLeaveTheWriterUsable) {
    TestFolder folder;
    auto created = MovieWriter::create(folder.path() / "x.mov", FileType::quickTime);
    ASSERT_TRUE(created);
    VideoSettings odd = videoSettings(101, 64, 0);
    VideoSettings badPreset = videoSettings(64, 64, 0);
    badPreset.preset = "no-such-preset";
    for (const auto& bad : {BadInput{"odd size", odd}, BadInput{"bad preset", badPreset}}) {
        auto refused = created.value()->addVideoInput(bad.settings, DataTiming::pull);
        ASSERT_FALSE(refused) << bad.name;
        EXPECT_FALSE(refused.error().message.empty()) << bad.name;
    }
    MovieWriterInput* input = startRealTimeVideo(*created.value(), videoSettings(64, 64, 100'000));
    ASSERT_TRUE(input);
    BgraImage image(64, 64);
    test::paintFrame(image, 0);
    ASSERT_TRUE(input->appendPixels(image.view(), MediaTime{0, 600}));
    waitFinished(*created.value());
    EXPECT_EQ(created.value()->status(), WriterStatus::completed);
    auto asset = MovieAsset::open(folder.path() / "x.mov");
    ASSERT_TRUE(asset) << asset.error().message;
    EXPECT_EQ(asset.value().tracks().size(), 1u);
}

TEST(MediaCreate, unwritableFolderFailsAtStartWithFfmpegsMessage) {
    auto created = MovieWriter::create("/nonexistent-folder/x.mov", FileType::quickTime);
    ASSERT_TRUE(created);
    ASSERT_TRUE(created.value()->addVideoInput(videoSettings(64, 64, 0), DataTiming::pull));
    EXPECT_FALSE(created.value()->startWriting());
    EXPECT_EQ(created.value()->status(), WriterStatus::failed);
    ASSERT_TRUE(created.value()->error());
    EXPECT_EQ(created.value()->error()->message, ff::errorText(AVERROR(ENOENT)));
}

// A muxer that refuses data mid-movie (here: pass-through packets whose times run backwards):
// the video pull loop hears of the failure (its block runs once more) instead of waiting
// forever, and finish reports FFmpeg's message.
TEST(MediaWriteFailure, reachesThePullLoopAndTheFinish) {
    TestFolder folder;
    MovieSpec spec;
    spec.frames = 30;
    spec.toneAmplitudes = {0.5f};
    test::writeMovie(folder.path() / "source.mov", spec);
    auto packets = AudioPacketReader::open(folder.path() / "source.mov");
    ASSERT_TRUE(packets);
    std::vector<EncodedPacket> read;
    for (int i = 0; i < 6; ++i)
        read.push_back(*packets.value()->copyNextPacket());

    auto created = MovieWriter::create(folder.path() / "out.mov", FileType::quickTime);
    ASSERT_TRUE(created);
    MovieWriter& writer = *created.value();
    auto input = writer.addVideoInput(videoSettings(320, 240, 1'000'000), DataTiming::pull);
    auto audio = writer.addPassThroughInput(packets.value()->format(), DataTiming::realTime);
    ASSERT_TRUE(input && audio);
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(MediaTime{0, 600});
    std::binary_semaphore stopped(0);
    int n = 0;
    bool sawFailure = false;
    MovieWriterInput* in = input.value();
    in->requestMediaDataWhenReady("test.video", [&] {
        while (in->isReadyForMoreMediaData()) {
            auto buffer = in->makePixelBuffer();
            if (!buffer)
                return;
            test::paintFrame(*buffer, n % 200);
            if (!in->appendPixelBuffer(std::move(buffer), MediaTime{n * 20, 600}))
                break;
            ++n;
        }
        if (writer.status() == WriterStatus::failed) {
            sawFailure = true;
            in->markAsFinished();
            stopped.release();
        }
    });
    for (int i : {5, 4, 3}) {
        while (!audio.value()->isReadyForMoreMediaData() && writer.status() != WriterStatus::failed)
            std::this_thread::yield();
        audio.value()->appendPacket(read[static_cast<size_t>(i)]);
    }
    stopped.acquire();
    EXPECT_TRUE(sawFailure);
    waitFinished(writer);
    EXPECT_EQ(writer.status(), WriterStatus::failed);
    ASSERT_TRUE(writer.error());
    EXPECT_EQ(writer.error()->message, ff::errorText(AVERROR(EINVAL)));
}

TEST(MediaEncoderChoice, fallsBackToSoftwareH264AtOneAndAHalfTimesTheBitRate) {
    const auto& choice = chooseRecorderVideoEncoder();
    EXPECT_FALSE(choice.logText.empty());
    VideoSettings settings = recorderVideoSettings(1920, 1080, 30, 4'976'640, 60);
    EXPECT_EQ(settings.maxKeyFrameInterval, 60);
    EXPECT_FALSE(settings.allowFrameReordering);
    if (choice.encoder == VideoEncoder::libx264) {
        EXPECT_EQ(settings.averageBitRate, 7'464'960);
        EXPECT_EQ(settings.preset, "ultrafast");
        EXPECT_FALSE(settings.zeroLatency); // frame threads keep up, sliced threads did not

    } else {
        EXPECT_EQ(settings.averageBitRate, 4'976'640);
    }
}

} // namespace
} // namespace spulwerk
