// A private PulseAudio server per test: two null sinks (the system output "spw_sink" and
// "spw_mic_sink", whose monitor is remapped into the mono microphone "spw_mic"), reachable
// only through this process's environment.
//
// The server is pulseaudio itself, or, with SPULWERK_TEST_SOUND_SERVER=pipewire-pulse in the
// environment, PipeWire's PulseAudio server as Wayland desktops have it: a private session
// bus, pipewire, wireplumber and pipewire-pulse, with the same sinks and defaults made through
// pactl before start() returns (so no client meets a server without them).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace spulwerk::test {

class PulseServer {
public:
    static constexpr const char* kSystemSink = "spw_sink";
    static constexpr const char* kMicSink = "spw_mic_sink";
    static constexpr const char* kMicSource = "spw_mic";

    enum class Kind { pulseaudio, pipewirePulse };
    // The kind SPULWERK_TEST_SOUND_SERVER asks for ("pipewire-pulse"; otherwise pulseaudio).
    static Kind kindFromEnvironment();

    // Creates the server's folders and points this process's PulseAudio clients at them
    // (XDG_RUNTIME_DIR, HOME, PULSE_SERVER, and for PipeWire DBUS_SESSION_BUS_ADDRESS);
    // nothing runs yet.
    explicit PulseServer(Kind kind = kindFromEnvironment());
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the server and waits until it accepts clients; on failure says why.
    bool start(std::string* why);
    // Ends the server (SIGTERM, then SIGKILL) and reaps it. Harmless when not running.
    void stop();
    bool isRunning() const { return pid_ > 0; }
    Kind kind() const { return kind_; }

    // Runs pactl against this server; its exit status.
    int pactl(const std::vector<std::string>& args) const;

    const std::string& folder() const { return folder_; }

private:
    bool startPipeWire(std::string* why);
    bool setDefaults(std::string* why);

    Kind kind_;
    std::string folder_;
    std::string socket_;
    pid_t pid_ = -1;             // the PulseAudio server: pulseaudio or pipewire-pulse
    std::vector<pid_t> helpers_; // PipeWire: the bus, pipewire and wireplumber
};

class PulseServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why;
    }
    void TearDown() override { server.stop(); }

    PulseServer server;
};

} // namespace spulwerk::test
