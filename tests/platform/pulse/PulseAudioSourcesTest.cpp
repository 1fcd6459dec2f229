// Source listing and resolution against the test's own PulseAudio server.
#include "platform/pulse/PulseAudioSources.h"
#include "support/PulseServerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace spulwerk {
namespace {

using test::PulseServer;

class PulseAudioSourcesTest : public test::PulseServerFixture {
protected:
    PulseAudioSources sources;
};

TEST_F(PulseAudioSourcesTest, ListsMonitorsAndInputsWithTheirChannels) {
    Result<std::vector<AudioSourceInfo>> list = sources.list();
    ASSERT_TRUE(list) << list.error().message;
    auto find = [&](const std::string& name) -> const AudioSourceInfo* {
        auto it = std::find_if(list.value().begin(), list.value().end(),
                               [&](const AudioSourceInfo& s) { return s.name == name; });
        return it == list.value().end() ? nullptr : &*it;
    };
    const AudioSourceInfo* monitor = find(std::string(PulseServer::kSystemSink) + ".monitor");
    const AudioSourceInfo* mic = find(PulseServer::kMicSource);
    ASSERT_NE(monitor, nullptr);
    ASSERT_NE(mic, nullptr);
    EXPECT_TRUE(monitor->isMonitor);
    EXPECT_EQ(monitor->channels, 2);
    EXPECT_FALSE(mic->isMonitor);
    EXPECT_EQ(mic->channels, 1);
    EXPECT_FALSE(mic->description.empty());
    // Null sinks hang off no bus.
    EXPECT_EQ(mic->usbDevice, "");
}

struct ResolveCase {
    const char* label;
    std::vector<std::string> pactl; // changes to the server before resolving
    AudioSourceRequest request;
    std::string expectedName; // empty: expectedError instead
    std::string expectedError;
};
void PrintTo(const ResolveCase& c, std::ostream* os) {
    *os << c.label;
}

class PulseAudioResolveTest : public PulseAudioSourcesTest,
                              public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(PulseAudioResolveTest, FindsTheSourceTheRequestMeansNow) {
    const ResolveCase& c = GetParam();
    if (!c.pactl.empty()) {
        ASSERT_EQ(server.pactl(c.pactl), 0);
    }
    Result<AudioSourceInfo> source = sources.resolve(c.request);
    if (c.expectedName.empty()) {
        ASSERT_FALSE(source);
        EXPECT_EQ(source.error().message, c.expectedError);
    } else {
        ASSERT_TRUE(source) << source.error().message;
        EXPECT_EQ(source.value().name, c.expectedName);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PulseAudioResolveTest,
    ::testing::Values(ResolveCase{"systemAudioIsTheDefaultSinksMonitor",
                                  {},
                                  {AudioSourceKind::systemAudio, "", 0},
                                  "spw_sink.monitor",
                                  ""},
                      ResolveCase{"systemAudioFollowsTheDefaultSink",
                                  {"set-default-sink", "spw_mic_sink"},
                                  {AudioSourceKind::systemAudio, "", 0},
                                  "spw_mic_sink.monitor",
                                  ""},
                      ResolveCase{"microphoneIsTheDefaultSource",
                                  {},
                                  {AudioSourceKind::microphone, "", 0},
                                  "spw_mic",
                                  ""},
                      // A server without inputs names a monitor as its default source.
                      ResolveCase{"aMonitorIsNoMicrophone",
                                  {"set-default-source", "spw_sink.monitor"},
                                  {AudioSourceKind::microphone, "", 0},
                                  "",
                                  "Es wurde kein Mikrofon gefunden."},
                      ResolveCase{"namedSource",
                                  {},
                                  {AudioSourceKind::named, "spw_mic_sink.monitor", 0},
                                  "spw_mic_sink.monitor",
                                  ""},
                      ResolveCase{"missingNamedSource",
                                  {},
                                  {AudioSourceKind::named, "spw_missing", 0},
                                  "",
                                  "Die Tonquelle „spw_missing“ wurde nicht gefunden."}),
    [](const ::testing::TestParamInfo<ResolveCase>& p) { return p.param.label; });

TEST(PulseAudioSourcesWithoutServer, ListingFailsWithTheGermanMessage) {
    PulseServer notStarted; // points the client at a socket nobody listens on
    PulseAudioSources sources;
    Result<std::vector<AudioSourceInfo>> list = sources.list();
    ASSERT_FALSE(list);
    EXPECT_TRUE(
        list.error().message.starts_with("Der Tonserver (PulseAudio) ist nicht erreichbar: "))
        << list.error().message;
}

} // namespace
} // namespace spulwerk
