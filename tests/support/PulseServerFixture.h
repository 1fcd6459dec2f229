// A private PulseAudio server per test: two null sinks (the system output "spw_sink" and
// "spw_mic_sink", whose monitor is remapped into the mono microphone "spw_mic"), reachable
// only through this process's environment.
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

    // Creates the server's folders and points this process's PulseAudio clients at them
    // (XDG_RUNTIME_DIR, HOME, PULSE_SERVER); nothing runs yet.
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the server and waits until it accepts clients; on failure says why.
    bool start(std::string* why);
    // Ends the server (SIGTERM, then SIGKILL) and reaps it. Harmless when not running.
    void stop();
    bool isRunning() const { return pid_ > 0; }

    // Runs pactl against this server; its exit status.
    int pactl(const std::vector<std::string>& args) const;

    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::string socket_;
    pid_t pid_ = -1;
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
