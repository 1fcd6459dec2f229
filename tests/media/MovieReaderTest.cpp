// Readers against real files: start times and frame grabs, damaged and truncated movies.
#include "TestMovies.h"
#include "base/Log.h"
#include "base/TestFolder.h"
#include "media/AudioReader.h"
#include "media/FrameGrabber.h"
#include "media/MovieAsset.h"
#include "media/VideoReader.h"
#include "support/TestMovieWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>

namespace spulwerk {
namespace {

using test::MovieSpec;
using test::TestFolder;

class MediaReaderFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TestFolder();
        MovieSpec spec;
        spec.frames = 120; // 4 s at 30 fps
        spec.keyFrameInterval = 15;
        spec.bitRate = 2'000'000;
        spec.toneAmplitudes = {0.5f};
        test::writeMovie(movie(), spec);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::filesystem::path movie() { return folder_->path() / "source.mov"; }
    static inline TestFolder* folder_ = nullptr;
};

struct GrabCase {
    double seconds;
    int frame; // the frame shown at that time
};

class MediaFrameGrab : public MediaReaderFixture, public ::testing::WithParamInterface<GrabCase> {};

TEST_P(MediaFrameGrab, showsTheFrameStartingAtOrBeforeTheTime) {
    auto frame = grabFrame(movie(), GetParam().seconds);
    ASSERT_TRUE(frame) << frame.error().message;
    EXPECT_EQ(test::frameFromMarker(*frame.value().image, 120), GetParam().frame);
    EXPECT_EQ(frame.value().time, (MediaTime{GetParam().frame * 3000, 90000}));
}

INSTANTIATE_TEST_SUITE_P(Times, MediaFrameGrab,
                         ::testing::Values(GrabCase{0, 0}, GrabCase{1.0, 30},
                                           GrabCase{1.0 + 1.0 / 60, 30}, GrabCase{1.0 - 1e-4, 29},
                                           GrabCase{2.51, 75}, GrabCase{3.99, 119},
                                           GrabCase{10.0, 119}));

TEST_F(MediaReaderFixture, startTimeContinuesWithEveryLaterFrame) {
    VideoReader::Options options;
    options.startSeconds = 2.02;
    auto reader = VideoReader::open(movie(), -1, options);
    ASSERT_TRUE(reader);
    int expected = 60;
    while (auto frame = reader.value()->copyNextFrame())
        EXPECT_EQ(test::frameFromMarker(*frame->image, 120), expected++);
    EXPECT_EQ(expected, 120);
    EXPECT_EQ(reader.value()->status(), ReaderStatus::completed);
}

TEST_F(MediaReaderFixture, pcmStartsSampleExactly) {
    auto whole = AudioPcmReader::open(movie());
    auto late = AudioPcmReader::open(movie(), -1, 1.5);
    ASSERT_TRUE(whole && late);
    std::vector<float> a(2 * 48000 * 2), b(2 * 1000);
    ASSERT_EQ(whole.value()->read(a.data(), 48000 * 2), 96000);
    ASSERT_EQ(late.value()->read(b.data(), 1000), 1000);
    EXPECT_DOUBLE_EQ(late.value()->positionSeconds(), 1.5 + 1000.0 / 48000);
    for (int i = 0; i < 2000; ++i)
        ASSERT_NEAR(b[static_cast<size_t>(i)], a[2 * 72000 + static_cast<size_t>(i)], 1e-5) << i;
}

// A recording's sound can begin after its first picture (the sound server answered late): the
// samples keep their own times, with silence before them, wherever reading starts.
TEST(PcmReader, aTrackThatBeginsLateIsSilentUntilItsFirstSample) {
    TestFolder folder;
    const auto path = folder.path() / "late-sound.mov";
    test::TestMovie movie;
    movie.video.width = 64;
    movie.video.height = 64;
    movie.video.averageBitRate = 500'000;
    movie.video.maxKeyFrameInterval = 30;
    movie.frames = 60; // 2 s
    movie.paint = [](BgraImage& image, int frame) {
        test::paintFrame(image, frame);
    };
    movie.tones = {test::TestTone{440, 0.5f, 0.6}};
    test::writeTestMovie(path, movie);

    auto whole = AudioPcmReader::open(path);
    ASSERT_TRUE(whole) << whole.error().message;
    std::vector<float> all(2 * 96000);
    const int got = whole.value()->read(all.data(), 96000);
    EXPECT_NEAR(got, 96000, 1024); // the track ends with the picture, give or take a packet
    EXPECT_LT(test::rms(all.data(), 2 * 27000), 1e-4); // AAC spreads a little before 0.6 s
    EXPECT_GT(test::rms(all.data() + 2 * 29000, 2 * 4800), 0.3);

    for (double from : {0.3, 0.6, 1.2}) {
        SCOPED_TRACE(from);
        auto late = AudioPcmReader::open(path, -1, from);
        ASSERT_TRUE(late);
        std::vector<float> part(2 * 4800);
        ASSERT_EQ(late.value()->read(part.data(), 4800), 4800);
        EXPECT_DOUBLE_EQ(late.value()->positionSeconds(), from + 0.1);
        const auto first = static_cast<size_t>(std::llround(from * 48000));
        for (size_t i = 0; i < part.size(); ++i)
            ASSERT_NEAR(part[i], all[2 * first + i], 1e-5) << i;
    }
}

// A frame converts only the tiles that changed since the frame its pool picture holds: its
// pixels must be those of a whole conversion, for pictures one, two and three frames old, and
// the tiles a frame names as unchanged must hold the previous frame's pixels. The picture is
// still but for a moving square and a counter, 8 pixels wider than five tiles.
TEST(MediaVideoReader, changedTilesConvertToTheWholeFramesPixels) {
    TestFolder folder;
    const auto path = folder.path() / "tiles.mov";
    test::TestMovie movie;
    movie.video.encoder = VideoEncoder::libx264;
    movie.video.width = 328;
    movie.video.height = 200;
    movie.video.averageBitRate = 4'000'000;
    movie.video.maxKeyFrameInterval = 20;
    movie.frames = 45;
    movie.paint = [](BgraImage& image, int frame) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                uint32_t pixel = 0xff000000u | static_cast<uint32_t>((x * 7) & 255) << 16 |
                                 static_cast<uint32_t>((y * 5) & 255) << 8 |
                                 static_cast<uint32_t>(((x ^ y) * 3) & 255);
                const int left = 10 + frame * 6, top = 30 + frame * 3;
                if (x >= left && x < left + 24 && y >= top && y < top + 20)
                    pixel = 0xffffffffu;
                if (y >= 180 && x >= 300 && ((x + frame) / 3) % 2 == 0)
                    pixel = 0xff202020u;
                image.view().pixels(y)[x] = pixel;
            }
    };
    test::writeTestMovie(path, movie);

    VideoReader::Options wholeOptions;
    wholeOptions.changedTilesOnly = false;
    auto whole = VideoReader::open(path, -1, wholeOptions);
    auto tiled = VideoReader::open(path);
    ASSERT_TRUE(whole && tiled);
    std::deque<VideoFrame> kept; // a few tiled frames held, so that pictures come back older
    std::optional<VideoFrame> previous;
    int frames = 0, partial = 0;
    for (;; ++frames) {
        std::optional<VideoFrame> expected = whole.value()->copyNextFrame();
        std::optional<VideoFrame> frame = tiled.value()->copyNextFrame();
        ASSERT_EQ(expected.has_value(), frame.has_value());
        if (!frame)
            break;
        SCOPED_TRACE(testing::Message() << "frame " << frames);
        const BgraConstView a = expected->image->view(), b = frame->image->view();
        for (int y = 0; y < a.height; ++y)
            ASSERT_EQ(std::memcmp(a.row(y), b.row(y), static_cast<size_t>(a.width) * 4), 0)
                << "row " << y;
        EXPECT_EQ(frame->serial, static_cast<uint64_t>(frames + 1));
        if (previous && frame->changes) {
            const TileChanges& changes = *frame->changes;
            int marked = 0;
            for (int r = 0; r < changes.tileRows(); ++r)
                for (int c = 0; c < changes.tileColumns(); ++c) {
                    marked += changes.changed(c, r);
                    if (changes.changed(c, r))
                        continue;
                    const int x = c * TileChanges::tileWidth;
                    const auto bytes =
                        static_cast<size_t>(std::min(TileChanges::tileWidth, a.width - x)) * 4;
                    for (int y = r * TileChanges::tileHeight;
                         y < std::min(a.height, (r + 1) * TileChanges::tileHeight); ++y)
                        ASSERT_EQ(std::memcmp(a.row(y) + x * 4,
                                              previous->image->view().row(y) + x * 4, bytes),
                                  0)
                            << "unchanged tile " << c << ", " << r << " differs";
                }
            partial += marked < changes.tileRows() * changes.tileColumns() / 2;
        }
        previous = std::move(expected);
        kept.push_back(std::move(*frame));
        while (kept.size() > static_cast<size_t>(frames % 3))
            kept.pop_front();
    }
    EXPECT_EQ(frames, 45);
    EXPECT_GT(partial, 20) << "the frames changed in few tiles";
}

TEST_F(MediaReaderFixture, truncatedMovieIsReportedWithFfmpegsMessage) {
    TestFolder folder;
    auto cut = folder.path() / "cut.mov";
    std::filesystem::copy_file(movie(), cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    auto asset = MovieAsset::open(cut);
    ASSERT_FALSE(asset);
    EXPECT_FALSE(asset.error().message.empty());
    EXPECT_FALSE(VideoReader::open(cut));
    EXPECT_FALSE(AudioPcmReader::open(cut));
    EXPECT_FALSE(MovieAsset::open(folder.path() / "missing.mov"));
    EXPECT_EQ(MovieAsset::open(folder.write("text.mov", "no movie at all")).error().message,
              ff::errorText(AVERROR_INVALIDDATA));
}

// FFmpeg's own complaints about a damaged file go to the log file; the terminal is left to
// the program's own message about the same failure.
TEST_F(MediaReaderFixture, ffmpegsComplaintsGoToTheLogNotTheTerminal) {
    TestFolder state;
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    auto cut = state.path() / "cut.mov";
    std::filesystem::copy_file(movie(), cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(MovieAsset::open(cut));
    std::string terminal = ::testing::internal::GetCapturedStderr();
    Log::flush();
    EXPECT_EQ(terminal, "");
    EXPECT_NE(TestFolder::read(Log::url()).find("[FFmpeg] "), std::string::npos);
}

// The export's recovery: a reader that fails inside a damaged stretch is replaced by one that
// starts behind it, and from there every frame is intact again.
TEST_F(MediaReaderFixture, damagedStretchFailsTheReaderAndAReaderBehindItReadsOn) {
    TestFolder folder;
    auto damaged = folder.path() / "damaged.mov";
    std::filesystem::copy_file(movie(), damaged);
    const auto size = static_cast<std::streamoff>(std::filesystem::file_size(damaged));
    {
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(size * 2 / 5);
        std::string garbage(static_cast<size_t>(size / 20), '\xa5');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    auto reader = VideoReader::open(damaged);
    ASSERT_TRUE(reader);
    double last = -1;
    int good = 0;
    while (auto frame = reader.value()->copyNextFrame()) {
        last = frame->seconds();
        good +=
            test::frameFromMarker(*frame->image, 120) == static_cast<int>(std::lround(last * 30));
    }
    ASSERT_EQ(reader.value()->status(), ReaderStatus::failed);
    ASSERT_TRUE(reader.value()->error());
    EXPECT_FALSE(reader.value()->error()->message.empty());
    EXPECT_GT(good, 10);
    EXPECT_LT(last, 3.0);

    // Restart further and further behind the failing point, as the export does.
    std::optional<double> resumedAt;
    for (double skip = 0.5; skip <= 3.0 && !resumedAt; skip += 0.5) {
        VideoReader::Options options;
        options.startSeconds = last + skip;
        auto next = VideoReader::open(damaged, -1, options);
        ASSERT_TRUE(next);
        int frames = 0;
        double first = -1;
        while (auto frame = next.value()->copyNextFrame()) {
            if (first < 0)
                first = frame->seconds();
            EXPECT_EQ(test::frameFromMarker(*frame->image, 120),
                      static_cast<int>(std::lround(frame->seconds() * 30)));
            ++frames;
        }
        if (next.value()->status() == ReaderStatus::completed && frames > 0)
            resumedAt = first;
    }
    ASSERT_TRUE(resumedAt);
    EXPECT_LT(*resumedAt, 4.0);
}

// A reader keeping ten decoded frames: seeks back into them replay the kept frames and the
// decoder goes on behind them; seeks outside them decode from a key frame. Every delivered
// frame is the one shown at its time, and reading on never skips or repeats one.
TEST_F(MediaReaderFixture, keptFramesReplayExactlyAndReadingGoesOnBehindThem) {
    VideoReader::Options options;
    options.startSeconds = 2.02; // frame 60
    options.recentBytes = 10 * 320 * 240 * 3 / 2 + 100;
    auto opened = VideoReader::open(movie(), -1, options);
    ASSERT_TRUE(opened);
    VideoReader& reader = *opened.value();
    for (int n = 60; n <= 80; ++n) {
        auto frame = reader.copyNextFrame();
        ASSERT_TRUE(frame);
        ASSERT_EQ(test::frameFromMarker(*frame->image, 120), n);
    }
    // Each case reads twelve frames on, so the kept frames move along. Kept: 71 to 80.
    const GrabCase cases[] = {
        {2.5, 75},         // replayed, then decoded on (kept: 78 to 87)
        {87.5 / 30.0, 87}, // the newest kept frame, the decoder behind it (kept: 90 to 99)
        {2.51, 75},        // not kept any more: from the key frame at 75 (kept: 78 to 87)
        {89.5 / 30.0, 89}, // ahead with no key frame in between: decoded on (kept: 92 to 101)
        {80 / 30.0, 80},   // behind the kept frames (kept: 83 to 92)
        {83 / 30.0, 83},   // the oldest kept frame
        {108 / 30.0, 108}, // ahead across a key frame (at 105)
        {2.0, 60},         {64.5 / 30.0, 64},
    };
    for (const GrabCase& c : cases) {
        ASSERT_TRUE(reader.seek(c.seconds)) << c.seconds;
        auto frame = reader.copyNextFrame();
        ASSERT_TRUE(frame) << c.seconds;
        EXPECT_EQ(test::frameFromMarker(*frame->image, 120), c.frame) << c.seconds;
        EXPECT_EQ(frame->time, (MediaTime{c.frame * 3000, 90000})) << c.seconds;
        // A few frames on: replayed ones, then the decoder's, without a gap.
        for (int n = c.frame + 1; n <= std::min(c.frame + 12, 119); ++n) {
            auto next = reader.copyNextFrame();
            ASSERT_TRUE(next) << c.seconds;
            ASSERT_EQ(test::frameFromMarker(*next->image, 120), n) << c.seconds;
        }
    }
    // Back into the kept frames at the end: the reader completes behind them.
    ASSERT_TRUE(reader.seek(3.9));
    int expected = 117;
    while (auto frame = reader.copyNextFrame())
        EXPECT_EQ(test::frameFromMarker(*frame->image, 120), expected++);
    EXPECT_EQ(expected, 120);
    EXPECT_EQ(reader.status(), ReaderStatus::completed);
}

// The persistent grabber stepping back frame by frame across key frames, as the editor's
// left arrow does, then jumping about: each grab is the exact frame.
TEST_F(MediaReaderFixture, grabberStepsBackAndJumpsToExactFrames) {
    FrameGrabber grabber(movie());
    std::vector<GrabCase> cases;
    for (int n = 100; n >= 40; --n)
        cases.push_back({n / 30.0, n});
    for (GrabCase c : {GrabCase{0.5, 15}, GrabCase{3.99, 119}, GrabCase{3.5, 105},
                       GrabCase{1.0 - 1e-3, 29}, GrabCase{10.0, 119}, GrabCase{0, 0}})
        cases.push_back(c);
    for (const GrabCase& c : cases) {
        auto frame = grabber.grab(c.seconds);
        ASSERT_TRUE(frame) << c.seconds << ": " << frame.error().message;
        EXPECT_EQ(test::frameFromMarker(*frame.value().image, 120), c.frame) << c.seconds;
        EXPECT_EQ(frame.value().time, (MediaTime{c.frame * 3000, 90000})) << c.seconds;
    }
}

TEST_F(MediaReaderFixture, assetListsTracksWithDurations) {
    auto asset = MovieAsset::open(movie());
    ASSERT_TRUE(asset);
    ASSERT_EQ(asset.value().tracks().size(), 2u);
    const TrackInfo& video = asset.value().tracks()[0];
    EXPECT_EQ(video.type, TrackType::video);
    EXPECT_EQ(video.width, 320);
    EXPECT_EQ(video.height, 240);
    EXPECT_NEAR(video.nominalFrameRate, 30, 0.01);
    EXPECT_NEAR(video.durationSeconds, 4.0, 1e-6);
    const TrackInfo& audio = asset.value().tracks()[1];
    EXPECT_EQ(audio.type, TrackType::audio);
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(audio.channels, 2);
    EXPECT_NEAR(audio.durationSeconds, 4.0, 0.03);
}

} // namespace
} // namespace spulwerk
