// The device recorder against the fake camera and sound server and the real movie writer:
// which devices are offered, the files of a recording, the bit-rate rule, and stopping.
#include "capture/DeviceRecorder.h"

#include "base/HostClock.h"
#include "base/TestFolder.h"
#include "media/MovieAsset.h"
#include "media/RecordingRecovery.h"
#include "recording/CaptureInfo.h"
#include "recording/PointerTrack.h"
#include "support/FakeAudioSource.h"
#include "support/FakeCamera.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace spulwerk {
namespace {

using test::FakeAudioFeed;
using test::FakeAudioSources;
using test::FakeCameraDevices;
using test::FakeCameraFeed;
using test::solid;
using test::TestFolder;

const char* const kUsbPhone = "/devices/pci0000:00/0000:00:14.0/usb1/1-4";

CameraDeviceInfo webcamInfo() {
    return {"/dev/video0", "Integrated Camera", "usb-0000:00:14.0-5",
            "/devices/pci0000:00/0000:00:14.0/usb1/1-5", 0};
}
CameraDeviceInfo phoneInfo() {
    return {"/dev/video2", "Capture Phone", "usb-0000:00:14.0-4", kUsbPhone, 0};
}
AudioSourceInfo phoneSound() {
    return {"alsa_input.usb-phone", "Capture Phone Audio", false, 2, "", kUsbPhone};
}

// A QCoreApplication for the main-thread completions, and a way to wait for one.
class DeviceRecorderTest : public ::testing::Test {
protected:
    DeviceRecorderTest() {
        static int argc = 1;
        static char name[] = "capture_device_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app_ = std::make_unique<QCoreApplication>(argc, argv);
    }

    Result<DeviceRecorder::Stats> stopAndWait(DeviceRecorder& recorder) {
        std::optional<Result<DeviceRecorder::Stats>> result;
        int calls = 0;
        recorder.stop([&](Result<DeviceRecorder::Stats> r) {
            ++calls;
            result = std::move(r);
        });
        QElapsedTimer timer;
        timer.start();
        while (!result && timer.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // A second delivery would show up here.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(calls, 1);
        if (!result)
            return Error{"keine Antwort"};
        return *result;
    }

    std::shared_ptr<FakeCameraDevices> cameras = std::make_shared<FakeCameraDevices>();
    std::shared_ptr<FakeAudioSources> sounds = std::make_shared<FakeAudioSources>();
    TestFolder root;
    std::filesystem::path folder = root.path() / "2025-03-14_09-26-53";

private:
    std::unique_ptr<QCoreApplication> app_;
};

TEST_F(DeviceRecorderTest, OffersEveryCameraButTheWebcamWithTheSoundOfItsUsbDevice) {
    cameras->add(webcamInfo(), {1280, 720});
    cameras->add(phoneInfo(), {1178, 2556});
    CameraDeviceInfo card{"/dev/video4", "", "platform:capture", "", 0};
    cameras->add(card, {1920, 1080});
    sounds->setMicrophone({"alsa_input.builtin", "Mikrofon", false, 1, "",
                           "/devices/pci0000:00/0000:00:14.0/usb1/1-5"});
    // A monitor of the same device is its output, never its sound.
    sounds->addSource({"alsa_output.usb-phone.monitor", "Monitor", true, 2, "", kUsbPhone});
    sounds->addSource(phoneSound());

    std::vector<DeviceRecorder::Device> devices =
        DeviceRecorder::availableDevices(*cameras, sounds.get());
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "Capture Phone");
    ASSERT_TRUE(devices[0].sound.has_value());
    EXPECT_EQ(devices[0].sound->name, "alsa_input.usb-phone");
    EXPECT_EQ(devices[1].name, "/dev/video4"); // no card name: the node stands in
    EXPECT_FALSE(devices[1].sound.has_value());

    sounds->failAll(Error{"Kein Tonserver."});
    devices = DeviceRecorder::availableDevices(*cameras, sounds.get());
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_FALSE(devices[0].sound.has_value());
    EXPECT_TRUE(DeviceRecorder::availableDevices(*cameras, nullptr).size() == 2);
}

TEST(CaptureDeviceRecorder, BitRateFollowsThePixelCountWithAFloor) {
    struct Case {
        int width, height;
        int64_t expected;
    };
    for (Case c :
         {Case{1178, 2556, 14'452'646}, Case{640, 480, 8'000'000}, Case{1920, 1080, 9'953'280}})
        EXPECT_EQ(DeviceRecorder::videoBitRate(c.width, c.height), c.expected)
            << c.width << "×" << c.height;
}

TEST_F(DeviceRecorderTest, RecordsPictureSoundAndWebcamOnTheFirstFramesTimeBase) {
    std::shared_ptr<FakeCameraFeed> webcam = cameras->add(webcamInfo(), {320, 240});
    std::shared_ptr<FakeCameraFeed> phone = cameras->add(phoneInfo(), {641, 481});
    std::shared_ptr<FakeAudioFeed> sound = sounds->addSource(phoneSound());
    DeviceRecorder::Device device = DeviceRecorder::availableDevices(*cameras, sounds.get()).at(0);

    DeviceRecorder recorder(device, /*microphone=*/false, /*webcam=*/true, folder, cameras, sounds);
    ASSERT_TRUE(recorder.start().ok());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_NE(recorder.webcamPreviewLayer(), nullptr);
    EXPECT_EQ(recorder.snapshot(), DeviceRecorder::Stats{});

    // Sound before the first picture is of no use and opens nothing.
    const double t0 = hostClockSeconds();
    std::vector<float> chunk(2 * 480, 0.25f);
    sound->deliver(chunk, t0 - 0.05);
    BgraImage picture = solid(641, 481, 0xFF3060A0u);
    BgraImage camera = solid(320, 240, 0xFF00FF00u);
    for (int i = 0; i < 30; ++i) {
        const double t = t0 + i / 60.0;
        phone->deliver(picture.view(), t);
        if (i % 6 == 0)
            sound->deliver(chunk, t);
        if (i >= 24) // the webcam's first frame comes 0.4 s after time zero
            webcam->deliver(camera.view(), t);
        // At the device's own pace, so the stop comes after the last frame's time.
        std::this_thread::sleep_for(std::chrono::milliseconds(17));
    }
    EXPECT_GT(recorder.snapshot().framesWritten, 0);

    Result<DeviceRecorder::Stats> stats = stopAndWait(recorder);
    ASSERT_TRUE(stats.ok()) << stats.error().message;
    EXPECT_FALSE(phone->isRunning());
    EXPECT_FALSE(webcam->isRunning());
    // A frame the encoder is not ready for is dropped uncounted, so a busy machine writes
    // fewer.
    EXPECT_GT(stats.value().framesWritten, 0);
    EXPECT_LE(stats.value().framesWritten, 30);
    EXPECT_GE(stats.value().duration, 29 / 60.0 - 1e-6);

    CaptureInfo info = CaptureInfo::load(folder);
    EXPECT_EQ(info.sourceKind, "device");
    EXPECT_EQ(info.windowTitle, "Capture Phone");
    EXPECT_EQ(info.pixelWidth, 640);
    EXPECT_EQ(info.pixelHeight, 480);
    EXPECT_EQ(info.displayWidth, 640);
    EXPECT_EQ(info.contentHeight, 480);
    EXPECT_EQ(info.displayID, 0u);
    EXPECT_EQ(info.fps, 60);
    EXPECT_TRUE(info.systemAudio);
    EXPECT_FALSE(info.microphone);
    EXPECT_DOUBLE_EQ(info.t0HostClock, t0);
    EXPECT_DOUBLE_EQ(info.t0MediaTime, t0);
    EXPECT_DOUBLE_EQ(info.duration, stats.value().duration);
    EXPECT_EQ(info.framesWritten, stats.value().framesWritten);
    EXPECT_EQ(info.webcamFile, "webcam.mov");
    ASSERT_TRUE(info.webcamOffset.has_value());
    EXPECT_NEAR(*info.webcamOffset, 0.4, 1e-9);

    PointerTrack track = PointerTrack::load(folder);
    EXPECT_TRUE(track.events.empty());
    EXPECT_TRUE(track.cursorChanges.empty());
    EXPECT_TRUE(track.cursorImages.empty());
    EXPECT_FALSE(track.windowFrames.has_value());

    Result<MovieAsset> movie = MovieAsset::open(folder / "source.mov");
    ASSERT_TRUE(movie.ok()) << movie.error().message;
    ASSERT_EQ(movie.value().tracks(TrackType::video).size(), 1u);
    EXPECT_EQ(movie.value().tracks(TrackType::video)[0].width, 640);
    std::vector<TrackInfo> audio = movie.value().tracks(TrackType::audio);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].codecName, "aac");
    EXPECT_EQ(audio[0].channels, 2);
}

TEST_F(DeviceRecorderTest, WithoutDeviceSoundOrMicrophoneTheMovieHasNoSoundTrack) {
    std::shared_ptr<FakeCameraFeed> phone = cameras->add(phoneInfo(), {320, 240});
    DeviceRecorder::Device device{phoneInfo(), std::nullopt, "Capture Phone"};
    // The microphone is asked for but there is none: no error, no track.
    DeviceRecorder recorder(device, /*microphone=*/true, /*webcam=*/false, folder, cameras, sounds);
    ASSERT_TRUE(recorder.start().ok());
    EXPECT_EQ(recorder.webcamPreviewLayer(), nullptr);
    BgraImage picture = solid(320, 240, 0xFF101010u);
    const double t0 = hostClockSeconds();
    for (int i = 0; i < 5; ++i) {
        phone->deliver(picture.view(), t0 + i / 60.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Result<DeviceRecorder::Stats> stats = stopAndWait(recorder);
    ASSERT_TRUE(stats.ok()) << stats.error().message;
    CaptureInfo info = CaptureInfo::load(folder);
    EXPECT_FALSE(info.systemAudio);
    EXPECT_FALSE(info.microphone);
    EXPECT_FALSE(info.webcamFile.has_value());
    EXPECT_FALSE(info.webcamOffset.has_value());
    Result<MovieAsset> movie = MovieAsset::open(folder / "source.mov");
    ASSERT_TRUE(movie.ok()) << movie.error().message;
    EXPECT_TRUE(movie.value().tracks(TrackType::audio).empty());
}

// An unplugged device ends its stream on the capture thread; the owner hears of it on the
// main thread with the capture's own message, and can still stop and keep the recording.
TEST_F(DeviceRecorderTest, LostDeviceReachesTheOwnerAsAStreamErrorOnTheMainThread) {
    std::shared_ptr<FakeCameraFeed> phone = cameras->add(phoneInfo(), {320, 240});
    DeviceRecorder recorder(DeviceRecorder::Device{phoneInfo(), std::nullopt, "Capture Phone"},
                            false, false, folder, cameras, sounds);
    std::vector<std::string> errors;
    bool onMain = true;
    recorder.onStreamError = [&](const Error& error) {
        onMain &= QThread::currentThread() == QCoreApplication::instance()->thread();
        errors.push_back(error.message);
    };
    ASSERT_TRUE(recorder.start().ok());
    BgraImage picture = solid(320, 240, 0xFF101010u);
    phone->deliver(picture.view(), hostClockSeconds());
    std::thread captureThread([&] { phone->fail(Error{"Das Gerät wurde getrennt."}); });
    captureThread.join();
    EXPECT_TRUE(errors.empty()) << "delivered inside the capture thread";
    QElapsedTimer timer;
    timer.start();
    while (errors.empty() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(errors, std::vector<std::string>{"Das Gerät wurde getrennt."});
    EXPECT_TRUE(onMain);

    Result<DeviceRecorder::Stats> stats = stopAndWait(recorder);
    ASSERT_TRUE(stats.ok()) << stats.error().message;
    EXPECT_EQ(stats.value().framesWritten, 1);
}

// A stream error and a completion still on their way when the recorder goes are dropped.
TEST_F(DeviceRecorderTest, NothingIsDeliveredOnceTheRecorderIsGone) {
    std::shared_ptr<FakeCameraFeed> phone = cameras->add(phoneInfo(), {320, 240});
    int calls = 0;
    {
        DeviceRecorder recorder(DeviceRecorder::Device{phoneInfo(), std::nullopt, "Capture Phone"},
                                false, false, folder, cameras, sounds);
        recorder.onStreamError = [&](const Error&) {
            ++calls;
        };
        ASSERT_TRUE(recorder.start().ok());
        phone->fail(Error{"Das Gerät wurde getrennt."});
        recorder.stop([&](Result<DeviceRecorder::Stats>) { ++calls; });
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(calls, 0);
}

TEST_F(DeviceRecorderTest, StopBeforeAnyFrameReportsItStopsTheWebcamAndWritesNothing) {
    std::shared_ptr<FakeCameraFeed> webcam = cameras->add(webcamInfo(), {320, 240});
    std::shared_ptr<FakeCameraFeed> phone = cameras->add(phoneInfo(), {320, 240});
    DeviceRecorder recorder(DeviceRecorder::Device{phoneInfo(), std::nullopt, "Capture Phone"},
                            false, true, folder, cameras, sounds);
    ASSERT_TRUE(recorder.start().ok());
    EXPECT_TRUE(webcam->isRunning());

    Result<DeviceRecorder::Stats> first = stopAndWait(recorder);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().message, "Vom Gerät kam kein einziges Bild. Ist es eingeschaltet, "
                                     "entsperrt und liegt ein Videosignal an?");
    EXPECT_FALSE(webcam->isRunning());
    EXPECT_FALSE(phone->isRunning());
    EXPECT_FALSE(std::filesystem::exists(folder / "capture.json"));
    EXPECT_FALSE(std::filesystem::exists(folder / "pointer.json"));
    EXPECT_FALSE(std::filesystem::exists(folder / "source.mov"));

    Result<DeviceRecorder::Stats> second = stopAndWait(recorder);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message, "Es lief keine Aufnahme.");
}

TEST_F(DeviceRecorderTest, StartFailuresCarryTheDevicesMessage) {
    std::shared_ptr<FakeCameraFeed> phone = cameras->add(phoneInfo(), {320, 240});
    phone->failNextOpen(Error{"Die Kamera „/dev/video2“ ist belegt."});
    DeviceRecorder busy(DeviceRecorder::Device{phoneInfo(), std::nullopt, "Capture Phone"}, false,
                        false, folder, cameras, sounds);
    Result<void> started = busy.start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message, "Die Kamera „/dev/video2“ ist belegt.");

    // A folder that cannot be created: a file stands where its parent should be.
    root.write("blocked", "x");
    DeviceRecorder blocked(DeviceRecorder::Device{phoneInfo(), std::nullopt, "Capture Phone"},
                           false, false, root.path() / "blocked" / "rec", cameras, sounds);
    Result<void> noFolder = blocked.start();
    ASSERT_FALSE(noFolder.ok());
    EXPECT_FALSE(noFolder.error().message.empty());
    EXPECT_FALSE(phone->isRunning());
}

// A device recording that is never stopped (as far as its folder can tell, a killed process)
// is completed by the next tool from capture.json, written with the first picture, the
// journal and the movie's fragments.
TEST_F(DeviceRecorderTest, AnAbandonedRecordingCanBeCompleted) {
    std::shared_ptr<FakeCameraFeed> phone = cameras->add(phoneInfo(), {320, 240});
    DeviceRecorder::Device device{phoneInfo(), std::nullopt, "Capture Phone"};
    const double t0 = hostClockSeconds();
    {
        DeviceRecorder recorder(device, false, false, folder, cameras, sounds);
        ASSERT_TRUE(recorder.start().ok());
        // Pictures at 60 fps until the first fragment is on disk: the encoder hands its
        // first packets back only after a delay of some frames, longer on a loaded machine.
        BgraImage picture = solid(320, 240, 0xFF101010u);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; !MovieAsset::open(folder / "source.mov") &&
                        std::chrono::steady_clock::now() < deadline;
             ++i) {
            phone->deliver(picture.view(), t0 + i / 60.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(700)); // the journal's write
    }
    Result<std::optional<RecoveredRecording>> completed = completeUnfinishedRecording(folder);
    ASSERT_TRUE(completed) << completed.error().message;
    ASSERT_TRUE(completed.value());
    CaptureInfo info = CaptureInfo::load(folder);
    EXPECT_EQ(info.sourceKind, "device");
    EXPECT_EQ(info.windowTitle, "Capture Phone");
    EXPECT_EQ(info.pixelWidth, 320);
    EXPECT_DOUBLE_EQ(info.t0HostClock, t0);
    EXPECT_GE(info.framesWritten, 1);
    EXPECT_EQ(PointerTrack::load(folder), PointerTrack{});
    EXPECT_FALSE(std::filesystem::exists(folder / "recording.journal"));
}

} // namespace
} // namespace spulwerk
