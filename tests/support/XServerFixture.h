// A private X server for tests: Xvfb on a free display number with the extensions the capture
// needs, optionally with openbox as the window manager; both are stopped at the end.
#pragma once

#include "support/ChildProcess.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <memory>
#include <string>

namespace spulwerk::test {

class XServer {
public:
    struct Options {
        int width = 1280;
        int height = 800;
        bool windowManager = true;
    };
    // Throws std::runtime_error when Xvfb or openbox do not come up within a few seconds.
    explicit XServer(Options options);
    XServer() : XServer(Options{}) {}
    ~XServer();

    const std::string& displayName() const { return displayName_; }

private:
    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<ChildProcess> windowManager_;
    std::string displayName_;
    xcb_connection_t* probeConnection_ = nullptr;
};

// Starts a server per test (each test runs in its own process) and points DISPLAY at it.
class XServerFixture : public ::testing::Test {
protected:
    virtual XServer::Options serverOptions() const { return {}; }
    void SetUp() override;
    void TearDown() override;
    const std::string& display() const { return server_->displayName(); }

    std::unique_ptr<XServer> server_;
};

} // namespace spulwerk::test
