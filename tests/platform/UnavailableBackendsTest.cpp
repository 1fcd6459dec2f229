// The stand-ins of left-out backends answer in German instead of failing silently, and a
// build without the X11 backend says so when the platform is opened.
#include "platform/unavailable/UnavailableBackends.h"
#include "platform/linux/LinuxPlatform.h"

#include <gtest/gtest.h>

namespace spulwerk::test {
namespace {

TEST(UnavailableBackends, soundSourcesAnswerThatPulseAudioIsMissing) {
    UnavailableAudioSources sounds;
    Result<std::vector<AudioSourceInfo>> listed = sounds.list();
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().message, pulseUnavailableMessage);
    Result<AudioSourceInfo> resolved = sounds.resolve({AudioSourceKind::microphone, "", 0});
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error().message, pulseUnavailableMessage);

    std::unique_ptr<AudioCapture> capture = sounds.makeCapture({});
    ASSERT_NE(capture, nullptr);
    bool called = false;
    Result<void> started = capture->start(
        "test", [&](const AudioChunk&) { called = true; }, [&](const Error&) { called = true; });
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message, pulseUnavailableMessage);
    capture->stop();
    EXPECT_FALSE(called);
}

TEST(UnavailableBackends, camerasAreNoneAndOpeningAnswersThatV4l2IsMissing) {
    UnavailableCameraDevices cameras;
    EXPECT_TRUE(cameras.list().empty());
    EXPECT_FALSE(cameras.defaultCamera().has_value());
    Result<std::unique_ptr<Camera>> opened = cameras.open("/dev/video0", CameraSizeRule::preferHd);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, v4l2UnavailableMessage);
}

#if !SPULWERK_HAVE_X11
TEST(UnavailableBackends, withoutX11ThePlatformDoesNotOpen) {
    Result<LinuxPlatform> platform = LinuxPlatform::open();
    ASSERT_FALSE(platform.ok());
    EXPECT_EQ(platform.error().message, x11UnavailableMessage);
}
#endif

} // namespace
} // namespace spulwerk::test
