// Shared by the recorder tests: the Qt main loop, a private log and recording folder per test,
// and stopping a recorder while the main loop delivers its completion.
#pragma once

#include "base/HostClock.h"
#include "base/Log.h"
#include "base/TestFolder.h"
#include "capture/Recorder.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace spulwerk::test {

class RecorderTestBase : public ::testing::Test {
protected:
    RecorderTestBase() {
        // Each test runs in its own process, so the log may go to the test's folder.
        setenv("XDG_STATE_HOME", (scratch.path() / "state").c_str(), 1);
        static int argc = 1;
        static char name[] = "spulwerk-capture-test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
    }

    std::filesystem::path folder() const { return scratch.path() / "recording"; }

    // Runs the main loop for `seconds`, so timers and queued deliveries happen.
    static void spin(double seconds) {
        double end = hostClockSeconds() + seconds;
        while (hostClockSeconds() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // Stops and runs the main loop until the completion came (or 30 s passed); counts calls.
    std::optional<Result<Recorder::Stats>> stopAndWait(Recorder& recorder) {
        std::optional<Result<Recorder::Stats>> result;
        recorder.stop([this, &result](Result<Recorder::Stats> r) {
            ++completions;
            result = std::move(r);
        });
        double end = hostClockSeconds() + 30;
        while (!result && hostClockSeconds() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        spin(0.05); // a second delivery would show now
        return result;
    }

    std::string logText() const {
        Log::flush();
        std::ifstream in(scratch.path() / "state" / "Spulwerk" / "Spulwerk.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TestFolder scratch;
    std::unique_ptr<QCoreApplication> app;
    int completions = 0;
};

} // namespace spulwerk::test
