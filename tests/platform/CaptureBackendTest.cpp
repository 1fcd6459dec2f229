// The choice between the X11 capture and the screen-cast portal, from the session's environment.
#include "platform/linux/CaptureBackend.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace spulwerk {
namespace {

struct BackendCase {
    const char* name;
    std::map<std::string, std::string> environment;
    std::optional<CaptureBackend> expected; // nothing: refused
};

class CaptureBackendChoice : public ::testing::TestWithParam<BackendCase> {};

TEST_P(CaptureBackendChoice, FollowsTheSessionUnlessForced) {
    const BackendCase& c = GetParam();
    const Result<CaptureBackend> chosen =
        chooseCaptureBackend([&](const char* name) -> const char* {
            auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        });
    if (!c.expected) {
        ASSERT_FALSE(chosen);
        EXPECT_NE(chosen.error().message.find("SPULWERK_CAPTURE"), std::string::npos);
        return;
    }
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(chosen.value(), *c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, CaptureBackendChoice,
    ::testing::Values(
        BackendCase{
            "X11Session", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, CaptureBackend::x11},
        BackendCase{"NothingSaid", {}, CaptureBackend::x11},
        BackendCase{"WaylandDisplay",
                    {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
                    CaptureBackend::wayland},
        BackendCase{
            "WaylandSessionType", {{"XDG_SESSION_TYPE", "wayland"}}, CaptureBackend::wayland},
        BackendCase{"EmptyWaylandDisplay", {{"WAYLAND_DISPLAY", ""}}, CaptureBackend::x11},
        BackendCase{"ForcedX11UnderWayland",
                    {{"WAYLAND_DISPLAY", "wayland-0"}, {"SPULWERK_CAPTURE", "x11"}},
                    CaptureBackend::x11},
        BackendCase{"ForcedWaylandUnderX11",
                    {{"DISPLAY", ":0"}, {"SPULWERK_CAPTURE", "wayland"}},
                    CaptureBackend::wayland},
        BackendCase{"UnknownValue", {{"SPULWERK_CAPTURE", "X11"}}, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace spulwerk
