// What the V4L2 backend does without a camera: listing, the permission answer and the
// errors of opening something that is not a camera.
#include "platform/v4l2/V4l2CameraDevices.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <filesystem>
#include <fstream>

namespace spulwerk {
namespace {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() {
        char name[] = "/tmp/spw-v4l2-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(V4l2CameraDevices, NodesThatAreNoCamerasAreNotListed) {
    TempFolder dev;
    std::ofstream(dev.path() / "video0") << "not a device";
    std::ofstream(dev.path() / "video1") << "not a device";
    V4l2CameraDevices devices(dev.path(), dev.path() / "sys");
    EXPECT_TRUE(devices.list().empty());
    EXPECT_EQ(devices.defaultCamera(), std::nullopt);
    // Nothing refused us, so there is nothing to ask the user about.
    EXPECT_EQ(devices.authorization(), CameraAuthorization::granted);
}

TEST(V4l2CameraDevices, ThisMachineListsOnlyCaptureNodes) {
    V4l2CameraDevices devices;
    std::vector<CameraDeviceInfo> cameras = devices.list();
    bool anyNode = false;
    for (const auto& entry : fs::directory_iterator("/dev"))
        anyNode |= entry.path().filename().string().starts_with("video");
    if (!anyNode) {
        EXPECT_TRUE(cameras.empty());
    }
    for (const CameraDeviceInfo& camera : cameras) {
        EXPECT_TRUE(camera.path.starts_with("/dev/video")) << camera.path;
        EXPECT_TRUE(camera.capabilities & V4L2_CAP_VIDEO_CAPTURE) << camera.path;
    }
    if (!cameras.empty()) {
        EXPECT_EQ(devices.defaultCamera(), cameras.front());
    }
}

struct OpenFailure {
    const char* label;
    const char* path;
    const char* message;
};
void PrintTo(const OpenFailure& c, std::ostream* os) {
    *os << c.label;
}

class V4l2OpenFailureTest : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(V4l2OpenFailureTest, FailsWithAGermanMessageNamingTheDevice) {
    V4l2CameraDevices devices;
    for (CameraSizeRule rule : {CameraSizeRule::preferHd, CameraSizeRule::deviceFormat}) {
        Result<std::unique_ptr<Camera>> camera = devices.open(GetParam().path, rule);
        ASSERT_FALSE(camera);
        EXPECT_EQ(camera.error().message, GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, V4l2OpenFailureTest,
    ::testing::Values(
        OpenFailure{"missingNode", "/dev/video-spulwerk-missing",
                    "Die Kamera „/dev/video-spulwerk-missing“ lässt sich nicht öffnen: Die "
                    "Datei oder der Ordner existiert nicht"},
        OpenFailure{"notAVideoDevice", "/dev/null", "„/dev/null“ ist keine Kamera."}),
    [](const ::testing::TestParamInfo<OpenFailure>& p) { return p.param.label; });

} // namespace
} // namespace spulwerk
