// The fake sound sources keep the capture contract the recorders' tests will rely on.
#include "support/FakeAudioSource.h"

#include <gtest/gtest.h>

namespace spulwerk {
namespace {

TEST(FakeAudioSource, KeepsTheCaptureContract) {
    test::FakeAudioSources sources;
    auto mic = sources.setMicrophone({"mic", "Mikrofon", false, 1, "", ""});
    auto capture = sources.makeCapture({AudioSourceKind::microphone, "", 0});
    int chunks = 0, errors = 0;
    ASSERT_TRUE(capture->start(
        "spw.test", [&](const AudioChunk& c) { chunks += c.frames; },
        [&](const Error&) { ++errors; }));
    EXPECT_EQ(capture->channels(), 1);
    EXPECT_TRUE(mic->deliver({0.1f, 0.2f, 0.3f}, 1.0));
    EXPECT_TRUE(mic->fail(Error{"weg"}));
    EXPECT_FALSE(mic->fail(Error{"noch einmal"}));
    EXPECT_FALSE(mic->deliver({0.1f}, 2.0));
    capture->stop();
    capture->stop();
    EXPECT_EQ(chunks, 3);
    EXPECT_EQ(errors, 1);

    auto missing = sources.makeCapture({AudioSourceKind::named, "usb", 2});
    Result<void> r = missing->start("spw.test", nullptr, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Die Tonquelle „usb“ wurde nicht gefunden.");
}

} // namespace
} // namespace spulwerk
