// The webcam recorder against the fake camera and the real movie writer: the size rule, the
// first frame as the movie's time zero, dropping while the encoder is busy, and the failures.
#include "capture/WebcamRecorder.h"

#include "base/TestFolder.h"
#include "media/MovieAsset.h"
#include "media/VideoReader.h"
#include "support/FakeCamera.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace spulwerk {
namespace {

using test::FakeCameraDevices;
using test::FakeCameraFeed;
using test::FakeCameraSize;
using test::solid;
using test::TestFolder;

CameraDeviceInfo webcamInfo() {
    return CameraDeviceInfo{"/dev/video0", "Integrated Camera", "usb-0000:00:14.0-5", "", 0};
}

struct SizeCase {
    const char* name;
    FakeCameraSize current;
    std::vector<FakeCameraSize> deliverable;
    FakeCameraSize expected;
    friend void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }
};

class WebcamSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WebcamSizeTest, MovieHasTheSizeTheRuleChose) {
    const SizeCase& c = GetParam();
    auto cameras = std::make_shared<FakeCameraDevices>();
    std::shared_ptr<FakeCameraFeed> feed = cameras->add(webcamInfo(), c.current, c.deliverable);
    TestFolder folder;
    WebcamRecorder recorder(cameras);
    ASSERT_TRUE(recorder.start(folder).ok());
    EXPECT_EQ(recorder.width(), c.expected.width);
    EXPECT_EQ(recorder.height(), c.expected.height);

    BgraImage frame = solid(c.expected.width, c.expected.height, 0xFF2040C0u);
    for (int i = 0; i < 3; ++i)
        feed->deliver(frame.view(), 50.0 + i / 30.0);
    ASSERT_TRUE(recorder.stop().has_value());

    Result<MovieAsset> movie = MovieAsset::open(folder.path() / "webcam.mov");
    ASSERT_TRUE(movie.ok()) << movie.error().message;
    std::vector<TrackInfo> video = movie.value().tracks(TrackType::video);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].codecName, "h264");
    EXPECT_EQ(video[0].width, c.expected.width);
    EXPECT_EQ(video[0].height, c.expected.height);
}

INSTANTIATE_TEST_SUITE_P(
    Capture, WebcamSizeTest,
    ::testing::Values(
        SizeCase{"FullHd", {640, 480}, {{1280, 720}, {1920, 1080}}, {1920, 1080}},
        SizeCase{"Hd", {640, 480}, {{1280, 720}}, {1280, 720}},
        SizeCase{"NeitherPresetUsesTheCurrentFormat", {640, 480}, {{800, 600}}, {640, 480}},
        SizeCase{"OddSizeLosesItsLastRowAndColumn", {641, 481}, {}, {640, 480}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(CaptureWebcamRecorder, FirstFrameIsTheMoviesTimeZeroAndItsHostTimeIsReturned) {
    auto cameras = std::make_shared<FakeCameraDevices>();
    std::shared_ptr<FakeCameraFeed> feed = cameras->add(webcamInfo(), {320, 240});
    TestFolder folder;
    WebcamRecorder recorder(cameras);
    ASSERT_TRUE(recorder.start(folder).ok());
    ASSERT_NE(recorder.previewLayer(), nullptr);
    EXPECT_FALSE(recorder.previewLayer()->latestFrame().has_value());

    const double first = 1234.4;
    BgraImage red = solid(320, 240, 0xFFFF0000u);
    BgraImage green = solid(320, 240, 0xFF00FF00u);
    for (int i = 0; i < 10; ++i) {
        // Each frame once the writer can take it, so that none is dropped and the times below
        // are exact.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!recorder.isReadyForFrame() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(recorder.isReadyForFrame()) << "the writer never took frame " << i;
        feed->deliver((i < 5 ? red : green).view(), first + i * 0.1);
    }
    std::optional<BgraImage> preview = recorder.previewLayer()->latestFrame();
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->view().pixels(0)[0], 0xFF00FF00u);

    std::optional<double> start = recorder.stop();
    ASSERT_TRUE(start.has_value());
    EXPECT_DOUBLE_EQ(*start, first);
    EXPECT_EQ(recorder.frameCount(), 10);

    Result<VideoFrame> atZero = grabFrame(folder.path() / "webcam.mov", 0.0);
    ASSERT_TRUE(atZero.ok()) << atZero.error().message;
    EXPECT_NEAR(atZero.value().seconds(), 0.0, 1e-3);
    Result<VideoFrame> later = grabFrame(folder.path() / "webcam.mov", 0.55);
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_NEAR(later.value().seconds(), 0.5, 1e-3);
    const uint32_t pixel = later.value().image->view().pixels(120)[160];
    EXPECT_GT((pixel >> 8) & 0xFF, 200u) << std::hex << pixel; // green
    EXPECT_LT((pixel >> 16) & 0xFF, 60u) << std::hex << pixel;
}

TEST(CaptureWebcamRecorder, FramesOfferedWhileTheEncoderIsBusyAreLostAndNotCounted) {
    auto cameras = std::make_shared<FakeCameraDevices>();
    std::shared_ptr<FakeCameraFeed> feed = cameras->add(webcamInfo(), {1280, 720}, {{1920, 1080}});
    TestFolder folder;
    WebcamRecorder recorder(cameras);
    ASSERT_TRUE(recorder.start(folder).ok());
    // A burst far faster than a 1080p encoder: the input's short queue fills up at once.
    BgraImage frame = solid(1920, 1080, 0xFF808080u);
    const int offered = 60;
    for (int i = 0; i < offered; ++i)
        feed->deliver(frame.view(), 10.0 + i / 1000.0);
    ASSERT_TRUE(recorder.stop().has_value());
    const int64_t written = recorder.frameCount();
    EXPECT_GT(written, 0);
    EXPECT_LT(written, offered);

    Result<std::unique_ptr<VideoReader>> reader = VideoReader::open(folder.path() / "webcam.mov");
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    int64_t decoded = 0;
    while (reader.value()->copyNextFrame())
        ++decoded;
    EXPECT_EQ(decoded, written);
}

TEST(CaptureWebcamRecorder, StopBeforeTheFirstFrameLeavesNoMovie) {
    auto cameras = std::make_shared<FakeCameraDevices>();
    std::shared_ptr<FakeCameraFeed> feed = cameras->add(webcamInfo(), {320, 240});
    TestFolder folder;
    WebcamRecorder recorder(cameras);
    ASSERT_TRUE(recorder.start(folder).ok());
    EXPECT_TRUE(feed->isRunning());
    EXPECT_FALSE(recorder.stop().has_value());
    EXPECT_FALSE(feed->isRunning());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "webcam.mov"));
    EXPECT_FALSE(recorder.stop().has_value());
}

TEST(CaptureWebcamRecorder, StartFailuresCarryTheirMessageAndLeaveNothingRunning) {
    TestFolder folder;
    {
        WebcamRecorder recorder(std::make_shared<FakeCameraDevices>());
        Result<void> started = recorder.start(folder);
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().message, "Es wurde keine Kamera gefunden.");
        EXPECT_EQ(recorder.previewLayer(), nullptr);
        EXPECT_FALSE(recorder.stop().has_value());
    }
    {
        auto cameras = std::make_shared<FakeCameraDevices>();
        std::shared_ptr<FakeCameraFeed> feed = cameras->add(webcamInfo(), {320, 240});
        feed->failNextOpen(Error{"Die Kamera „/dev/video0“ ist belegt."});
        WebcamRecorder recorder(cameras);
        Result<void> started = recorder.start(folder);
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().message, "Die Kamera „/dev/video0“ ist belegt.");
    }
    {
        auto cameras = std::make_shared<FakeCameraDevices>();
        std::shared_ptr<FakeCameraFeed> feed = cameras->add(webcamInfo(), {320, 240});
        feed->failNextStart(Error{"Die Kamera „/dev/video0“ liefert keine Bilder."});
        WebcamRecorder recorder(cameras);
        Result<void> started = recorder.start(folder);
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().message, "Die Kamera „/dev/video0“ liefert keine Bilder.");
        EXPECT_FALSE(feed->isRunning());
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "webcam.mov"));
    }
}

} // namespace
} // namespace spulwerk
