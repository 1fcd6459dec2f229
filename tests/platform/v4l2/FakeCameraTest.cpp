// The fake cameras keep the camera contract and the size rule the recorders' tests rely on.
#include "support/FakeCamera.h"

#include <gtest/gtest.h>

namespace spulwerk {
namespace {

TEST(FakeCamera, KeepsTheCameraContractAndTheSizeRule) {
    test::FakeCameraDevices devices;
    auto webcam = devices.add({"/dev/video0", "Kamera", "usb-1", "", 0}, {640, 480}, {{1280, 720}});
    auto opened = devices.open("/dev/video0", CameraSizeRule::preferHd);
    ASSERT_TRUE(opened);
    std::unique_ptr<Camera> camera = std::move(opened).value();
    EXPECT_EQ(camera->width(), 1280);
    EXPECT_EQ(camera->height(), 720);

    int frames = 0, errors = 0;
    ASSERT_TRUE(camera->start(
        "spulwerk.webcam", [&](const CameraFrame&) { ++frames; }, [&](const Error&) { ++errors; }));
    BgraImage image(2, 2);
    EXPECT_TRUE(webcam->deliver(image.view(), 1.0));
    EXPECT_TRUE(webcam->fail(Error{"weg"}));
    EXPECT_FALSE(webcam->deliver(image.view(), 2.0));
    camera->stop();
    camera->stop();
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(errors, 1);

    auto missing = devices.open("/dev/video9", CameraSizeRule::deviceFormat);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "Die Kamera „/dev/video9“ lässt sich nicht öffnen: No such file or directory");
}

} // namespace
} // namespace spulwerk
